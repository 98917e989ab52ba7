/*
 * Lets callers ask about a control or a row without knowing the concrete record type. Visitors
 * reach the conditions and the name inside the variant, and the row and configuration methods
 * filter their lists by meter flag or element name and return copies.
 */
#include "web/ui/webxml/descr.h"

#include <type_traits>

namespace brelvox::webxml {

const WorkAllControl* AllControlOf(const Control& c) {
  return std::visit(
      [](const auto& r) -> const WorkAllControl* {
        using T = std::decay_t<decltype(r)>;
        // This record has no conditions, hence the null result that callers must test for.
        if constexpr (std::is_same_v<T, WorkLoadSave>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, WorkPasswordEdit>) {
          // The conditions sit one level down, in the wrapped edit.
          return &r.WorkAnyEdit.WorkAllControl;
        } else {
          return &r.WorkAllControl;
        }
      },
      c);
}

const XmlName& XmlNameOf(const Control& c) {
  return std::visit(
      [](const auto& r) -> const XmlName& {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, WorkPasswordEdit>) {
          return r.WorkAnyEdit.XMLName;
        } else {
          return r.XMLName;
        }
      },
      c);
}

bool IsMeter(const Control& c) {
  const WorkAllControl* a = AllControlOf(c);
  return a && a->IsMeter();
}

Controls WorkRow::Control_meters() const {
  Controls out;
  for (const auto& c : Control)
    if (const webxml::WorkAllControl* a = AllControlOf(c); a && a->IsMeter()) out.push_back(c);
  return out;
}

Controls WorkRow::Control_settings() const {
  Controls out;
  for (const auto& c : Control)
    if (const webxml::WorkAllControl* a = AllControlOf(c); a && !a->IsMeter()) out.push_back(c);
  return out;
}

std::vector<WorkRow> WorkConfig::GetConfigRow() const {
  std::vector<WorkRow> out;
  for (const auto& r : Row)
    if (r.XMLName.Local == "row" || r.XMLName.Local == "rowtable") out.push_back(r);
  return out;
}

// No rows gives false, while an unnamed row gives true. So does "rowtable", although GetConfigRow
// keeps it.
bool WorkConfig::HasLeftRight() const {
  for (const auto& r : Row)
    if (r.XMLName.Local != "row") return true;
  return false;
}

}  // namespace brelvox::webxml
