// The generated HTML pieces of the browser pages, each rendered from the web
// interface description through its embedded page template. Each piece is
// itself a request-level template (see generation.h).
#pragma once

#include <string>

#include "web/ui/webxml/descr.h"

namespace brelvox::web::webhtml {

// A piece's text, or the failure (a template that does not parse, a
// refusal while filling) with no text.
struct Piece {
  std::string text;
  std::string error;
};

// "channelbar.html": the channel bar's icon states.
Piece CreateChannelBar(const webxml::Descr& descr);
// "headertab.html": the buttons that switch between tabs, only for two or more.
Piece CreateHeaderTab(const webxml::Descr& descr);
// "setup_header.html": the links to the setup panels, for callers with the
// right to view presets.
Piece CreateSetupHeader(const webxml::Descr& descr);
// "setup.html": one panel per setup item holding its nested items and their
// controls, for callers with the right to view presets. A "file" control
// that neither downloads nor uploads fails "File Unknown type in setup".
Piece CreateSetup(const webxml::Descr& descr);
// "statusbar.html": the status bar.
Piece CreateStatusBar(const webxml::Descr& descr);
// "vumeters.html": the meter strip, one container per meter group; a group
// with sub-groups shows only theirs.
Piece CreateVU(const webxml::Descr& descr);
// "vumeterspanel.html": the meter panel, one tab per panel bloc; vertical
// meters and the frequency and history displays.
Piece CreateVuPanel(const webxml::Descr& descr);
// "vutable.html": the meter table, only when it has items.
Piece CreateVuTable(const webxml::Descr& descr);

}  // namespace brelvox::web::webhtml
