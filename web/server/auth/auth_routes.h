// Who makes each request: the cookie session step, the authentication
// layer (sessions, HTTP Digest on the JSON API), the login routes and the
// account form.
#pragma once

#include <memory>

#include "web/server/auth/auth_mux.h"
#include "web/server/cookie_store.h"
#include "web/server/router.h"

namespace brelvox::web::auth {

// The session step: loads the session of the cookie named after the local
// port and saves it on the way out when a handler changed it and did not
// save it.
Layer SessionLayer(std::shared_ptr<const CookieStore> store, std::shared_ptr<AuthMux> accounts);

// Adds the session's Set-Cookie to the answer when the session changed
// (replacing one added earlier in the same answer).
void SaveSession(Context& context);

// GET "/logincancel", GET "/loginnonce", POST "/login", GET "/logout", then
// the authentication layer, then GET "/refresh" and POST "/auth.html"; every
// route added later runs behind the layer.
void SetupRoute(Router& router, std::shared_ptr<AuthMux> accounts);

// The authentication layer alone (for tests and benchmarks).
bool Authenticate(AuthMux& accounts, Context& context);

}  // namespace brelvox::web::auth
