// The names under which the template data reaches the page templates: the
// contract between the data filled per request, the site's pages and the
// generated pages. A flag X shows the section X when true and the section
// "NOT_" X when false; a right R of the caller shows ACCESS_R, of visitors
// who are not logged in UNLOGGED_R.
#pragma once

#include <array>
#include <string_view>

namespace brelvox::web::dictionary {

inline constexpr std::string_view kNot = "NOT_";

// Login state and accounts (flags unless said otherwise).
inline constexpr std::string_view kHasAuthentication = "HAS_AUTHENTICATION";
inline constexpr std::string_view kIsSetupUser = "IS_SETUP_USER";
inline constexpr std::string_view kIsLogged = "IS_LOGGED";
inline constexpr std::string_view kUsername = "USERNAME";  // text
inline constexpr std::string_view kIsSetupAdmin = "IS_SETUP_ADMIN";
inline constexpr std::string_view kCanAddAdminAccount = "CAN_ADD_ADMIN_ACCOUNT";
inline constexpr std::string_view kHasAdminAccount = "HAS_ADMIN_ACCOUNT";
inline constexpr std::string_view kHasUser = "HAS_USER";
inline constexpr std::string_view kCanAccessUser = "CAN_ACCESS_USER";
inline constexpr std::string_view kRealm = "REALM";  // text

// Repeated section, one per user account, holding the user's name, the
// letters of its rights and a section USER_ACCESS_R per right R it has.
inline constexpr std::string_view kUsers = "USERS";
inline constexpr std::string_view kUserName = "USER_NAME";
inline constexpr std::string_view kUserRights = "USER_RIGHTS";
inline constexpr std::string_view kUserAccessPrefix = "USER_ACCESS_";

inline constexpr std::string_view kAccessPrefix = "ACCESS_";
inline constexpr std::string_view kUnloggedPrefix = "UNLOGGED_";
// The rights, in the order of their letters.
inline constexpr std::array<std::string_view, 8> kRights = {"SETUP",     "ADMIN",      "LOADPRESET",   "VIEWPRESET",
                                                            "WRITEPRESET", "SAVEPRESET", "SELFPASSWORD", "INACTIVE"};

// The form-protection field (markup, inserted with ":none") and its token.
inline constexpr std::string_view kCsrfField = "CSRF_FIELD";
inline constexpr std::string_view kCsrfToken = "CSRF_TOKEN";

// Repeated section, one per flash message of the session.
inline constexpr std::string_view kFlashes = "FLASHES";
inline constexpr std::string_view kFlashName = "NAME";
inline constexpr std::string_view kFlashValue = "VALUE";

// Extension points of the pages: markup, empty in this server (":none").
inline constexpr std::string_view kAdditionalSetupMenu = "ADDITIONAL_SETUP_MENU";
inline constexpr std::string_view kAdditionalSetup = "ADDITIONAL_SETUP";
inline constexpr std::string_view kAdditionalFooterFirst = "ADDITIONAL_FOOTER_FIRST";
inline constexpr std::string_view kAdditionalFooterLast = "ADDITIONAL_FOOTER_LAST";

// The processing side's information.
inline constexpr std::string_view kProductName = "PRODUCT_NAME";        // text
inline constexpr std::string_view kProductVersion = "PRODUCT_VERSION";  // text
inline constexpr std::string_view kTitle = "TITLE";                     // text
inline constexpr std::string_view kDefaultName = "DEFAULT_NAME";        // text
inline constexpr std::string_view kPresetExtension = "PRESET_EXTENSION";  // text
inline constexpr std::string_view kUsePreset = "USE_PRESET";
inline constexpr std::string_view kUseUndoRedo = "USE_UNDO_REDO";
inline constexpr std::string_view kDevMode = "DEVMODE";
inline constexpr std::string_view kHasAdvertise = "HAS_ADVERTISE";
inline constexpr std::string_view kWebServerVersion = "WEB_SERVER_VERSION";  // text
inline constexpr std::string_view kWebServerProject = "WEB_SERVER_PROJECT";  // text

// Repeated section, one per module name of the processing side.
inline constexpr std::string_view kModuleList = "MODULE_LIST";
inline constexpr std::string_view kModuleListName = "MODULE_LIST_NAME";
// Repeated section, one per module of the information tree, by name: the
// module's name and texts, and the include MODULE_TREE expanding the
// template kModuleTreeTemplate for its own modules (the About tree).
inline constexpr std::string_view kModules = "MODULES";
inline constexpr std::string_view kModuleName = "MODULE_NAME";
inline constexpr std::string_view kModuleTree = "MODULE_TREE";
inline constexpr std::string_view kModuleTreeTemplate = "module_tree.html";

// OPTION_ + the dotted name with "." as "_", per text option; and the whole
// options as JSON, "<", ">" and "&" escaped, for
// <script type="application/json" id="process-options">.
inline constexpr std::string_view kOptionPrefix = "OPTION_";
inline constexpr std::string_view kProcessOptionsJson = "PROCESS_OPTIONS_JSON";

}  // namespace brelvox::web::dictionary
