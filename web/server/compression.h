// The compression layer: gzip on answers of clients that accept it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/server/http_types.h"

namespace brelvox::web {

// Whether the answer to request may be compressed: "Accept-Encoding" holds
// "gzip", "Connection" does not hold "upgrade", and the path does not end in
// ".png", ".gif", ".jpeg" or ".jpg".
bool AcceptsGzip(const Request& request);

// body in the gzip format at the default level; none when zlib fails.
std::optional<std::string> Gzip(std::string_view body);

// Runs after every inner layer, on the whole answer. Compresses the body
// when AcceptsGzip, the request is not HEAD, the status is none of 1xx, 204,
// 206 and 304, and no other encoding is set: "Content-Encoding: gzip",
// "Accept-Encoding" added to "Vary", Content-Length of the compressed body.
// A 304 stays bare but gets the "Vary" of the answer it stands for.
// Returns true when it compressed.
bool CompressAnswer(const Request& request, Response& response);

}  // namespace brelvox::web
