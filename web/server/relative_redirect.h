// Redirects to a page relative to the caller's page.
#pragma once

#include <string>
#include <string_view>

#include "web/server/http_types.h"

namespace brelvox::web {

// The location of page seen from the caller: on a GET or HEAD with a
// non-empty "X-Forwarded-Prefix", the prefix joined with page; otherwise the
// "Referer" URL with page in place of its last path element (query and
// fragment kept) when the referrer is this server's own origin (scheme per
// `tls`, host and port of the "Host" header), so that a page of another site
// is never where the browser is sent; else page relative to the request.
std::string GetRelativePage(const Request& request, std::string_view page, bool tls);

// Makes response a redirect with status to GetRelativePage(request, page, tls).
// The caller answers with it and runs no further handler.
void RedirectCode(const Request& request, Response& response, http::status status, std::string_view page, bool tls);

// URL path elements joined: base and element joined with "/",
// dot segments resolved and repeated "/" reduced; a relative base gives a
// relative result with no ".." left, and a final "/" of element is kept.
std::string JoinUrlPath(std::string_view base, std::string_view element);

}  // namespace brelvox::web
