// The builders of the web interface description: each turns one element of
// the variable description into its record. A fault raises vars::VarsError
// with its text and ends the whole build.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "web/ui/vars/model.h"
#include "web/ui/webxml/descr.h"

namespace brelvox::webxml {

// Title expansion of blocs: "%NUM%" is the index plus one, "%IDX%" the index,
// then each "%IDX+n%" the index plus n.
std::string ExpandBlocTitle(const std::string& title, int64_t index);
// "%NUM%" and "%IDX%" only.
std::string ReplaceNumIdx(const std::string& text, int64_t index);
// A decimal integer with an optional sign; false for anything else.
bool ParseDecimal(const std::string& text, int64_t& out);

// The first scale or struct of the description with that id, or none.
const vars::Scale* FindScaleById(const vars::Process& p, const std::string& id);
const vars::Struct* FindStructById(const vars::Process& p, const std::string& id);

// The builders of one build. The only state is the count of setup controls,
// which numbers their ids.
class Builder {
 public:
  explicit Builder(const vars::Process& p) : p_(p) {}

  using Object = vars::Object;
  using ObjectList = vars::ObjectList;
  using WsControl = vars::WsControl;

  // Control building.
  std::vector<WorkBloc> create_blocs(const ObjectList& list, const std::string& tabId, const std::string& pos);
  Control setup_control(const WsControl& c, const Object* o, const std::string& parentId, const ObjectList& list,
                        int32_t idx);
  void setup_allcontrol(WorkAllControl& a, const WsControl& c, const Object* o, const ObjectList& list,
                        int32_t idx) const;
  WorkGroup setup_group(const vars::WsGroup& g, const Object* o, const ObjectList& list, int32_t idx) const;

  // The variable binding.
  void setup_control_var(Control_Var& cv, const vars::Object_Var& v, const std::string& path,
                         const std::string& name) const;
  // `kind` names the control in the fault of a reference to no variable.
  void setup_control_varref(Control_Var& cv, const vars::Var_Ref& ref, const Object* o, const ObjectList& list,
                            int32_t idx, const std::string& kind) const;
  std::string setup_ctrl_default_value(const std::vector<WsControl>& controls, const Object* o,
                                       const ObjectList& list) const;

  // Value, edit, file and meter controls.
  WorkSlider setup_slider(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;
  WorkOnOff setup_onoff(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx,
                        const std::string& mode) const;
  WorkCombo setup_combo(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;
  std::pair<std::vector<WorkItemList>, std::string> setup_itemlist(const vars::Var_Ref& ref, const Object* o,
                                                                   const ObjectList& list) const;
  std::pair<std::vector<WorkItemList>, std::string> setup_itemlist_scale(const vars::Scale& s) const;
  WorkAnyEdit setup_anyedit(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;
  WorkPasswordEdit setup_password(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;
  WorkEditAdvertise setup_editadvertise(const WsControl& c, const Object* o, const ObjectList& list,
                                        int32_t idx) const;
  WorkFile setup_file(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;
  WorkMeter setup_metertext(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;
  WorkVumeter setup_vumeter(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;
  WorkVumeterDbl setup_vumeterdbl(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;
  WorkMeter setup_debugconsole(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;

  // Graph controls.
  WorkParamEQ setup_parameq(const WsControl& c, const Object* o, const std::string& parentId,
                            const ObjectList& list, int32_t idx) const;
  WorkFreq setup_freq(const WsControl& c, const Object* o, const std::string& parentId, const ObjectList& list,
                      int32_t idx) const;
  WorkSpectrum setup_spectrum(const WsControl& c, const Object* o, const std::string& parentId,
                              const ObjectList& list, int32_t idx) const;
  WorkMpxPower setup_mpxpower(const WsControl& c, const Object* o, const std::string& parentId,
                              const ObjectList& list, int32_t idx) const;
  WorkHistory setup_history(const WsControl& c, const Object* o, const std::string& parentId,
                            const ObjectList& list, int32_t idx) const;

  // Other kinds.
  WorkLed setup_led(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;
  WorkRadioButton setup_radiobutton(const WsControl& c, const Object* o, const ObjectList& list,
                                    int32_t idx) const;
  WorkIconState setup_iconstate(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;
  WorkLumeral setup_lumeral(const WsControl& c, const Object* o, const std::string& parentId,
                            const ObjectList& list, int32_t idx) const;
  WorkMeter setup_htmlctrl(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;
  WorkLoadSave setup_loadsave(const WsControl& c, const std::string& parentId, bool load) const;
  WorkSetup setup_setupctrl(const WsControl& c, const Object* o, const std::string& parentId,
                            const ObjectList& list, int32_t idx);

  // Tables.
  WorkTable setup_table(const vars::WsTable& t, const Object* o, const std::string& parentId,
                        const ObjectList& list, int32_t idx);
  std::string setup_table_default_value(const vars::WsTable& t, const Object* r, const ObjectList& list) const;
  std::string setup_table_item_value(const vars::WsItem& item, const Object* r, const ObjectList& list) const;
  WorkDynTable setup_dynamictable(const WsControl& c, const Object* o, const std::string& parentId,
                                  const ObjectList& list, int32_t idx) const;
  std::pair<std::vector<WorkItemList>, std::string> setup_dynamic_itemlist(const vars::Scale& s) const;

  // Diagrams and containers.
  std::vector<WorkDiagramBloc> create_diagram(const ObjectList& list, const std::string& tabId);
  Control diagram_control(const WsControl& c, const Object* o, const std::string& parentId, const ObjectList& list,
                          int32_t idx);
  WorkCol setup_col(const WsControl& c, const Object* o, const std::string& parentId, const ObjectList& list,
                    int32_t idx);
  WorkRow setup_row(const WsControl& c, const Object* o, const std::string& parentId, const ObjectList& list,
                    int32_t idx);

  // Items and bars.
  std::vector<WorkItem> create_items(const ObjectList& list, const std::string& wsId, const std::string& pos);
  WorkItem setup_item(const vars::WsItem& item, const Object* o, const std::string& id, const ObjectList& list,
                      int32_t idx);
  WorkPresetBar create_presetbar(const std::string& tabId);

  // VU meters.
  Control build_vu(const WsControl& c, const Object* o, const std::string& parentId, const ObjectList& list,
                   int32_t idx) const;
  std::string find_vumeter(const std::string& prefix) const;
  GroupSelect setup_groupselect(const WsControl& c, const Object* o, const ObjectList& list, int32_t idx) const;

  // The steps of the whole build, in their order.
  std::string create_orderblocs(Descr& d) const;
  void create_vu(Descr& d) const;
  void create_vu(Descr& d, const std::string& wsId) const;
  void create_vupanel(Descr& d) const;
  void create_work(Descr& d);
  std::optional<WorkFullTab> create_fulltab(const ObjectList& list, const std::string& tabId) const;
  void create_setup(Descr& d);
  void create_statusbar(Descr& d);
  void create_vutable(Descr& d);
  void create_channelbar(Descr& d);

 private:
  // The channel indexes of a reference: {-1} without a count, else 0 … N-1.
  std::vector<int32_t> ChannelIndexes(const vars::Object_Ref& ref) const;
  const Object* FindObjectOf(const vars::Object_Ref& ref) const;
  // A condition resolved against the object; a bar control has none.
  std::string Condition(const std::string& text, const Object* o, const ObjectList& list, int32_t idx,
                        const std::string& kind, const char* attribute) const;
  // A reference that must name a variable.
  std::string MustFind(const std::string& var, const std::string& objectPath, const Object* o,
                       const ObjectList& list, int32_t idx, const std::string& kind,
                       const vars::Object_Var** found = nullptr) const;
  std::string MustFindRef(const vars::Var_Ref& ref, const Object* o, const ObjectList& list, int32_t idx,
                          const std::string& kind, const vars::Object_Var** found = nullptr) const;
  std::string BindScratch(Control_Var& scratch, const std::string& text, const WsControl& c, const Object* o,
                          const ObjectList& list, int32_t idx) const;
  WorkConfig setup_config(const vars::WsConfig& cfg, const Object* o, const std::string& blocId,
                          const ObjectList& list, int32_t idx, const std::string& pos);
  void create_vupanel_list(Descr& d, const ObjectList& list) const;

  const vars::Process& p_;
  int setupCount_ = 0;
};

// Builds the description from an initialised variable description. The
// mismatch of insertion points is returned in `error` (the description then
// holds what was built); every other refusal raises vars::VarsError.
Descr CreateWebXML(const vars::Process& p, std::string& error);

}  // namespace brelvox::webxml
