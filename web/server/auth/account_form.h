// POST "/auth.html": the account page's actions (add a user, change a
// password, delete users, change rights, the visitors' rights). Every change
// is sent to the processing side first and applied to the memory copy only
// after it succeeded.
#pragma once

#include "web/server/auth/auth_mux.h"
#include "web/server/router.h"

namespace brelvox::web::auth {

void HandleAuthPost(AuthMux& accounts, Context& context);

}  // namespace brelvox::web::auth
