// The variable description: the XML document (root "process") that describes
// the variables of the state tree and the user interface built on them. The
// records keep the document's attributes as texts, as written after entity
// replacement; only dev, nosave and row are typed.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "web/ui/vars/vars_error.h"

namespace brelvox::vars {

struct Define {
  std::string Id;
  std::string Value;
  bool operator==(const Define&) const = default;
};

struct Scale_Item {
  std::string Id;
  std::string Name;
  std::string Value;
  std::string Title;
  std::string TitleShort;
  std::string LinkVar;
  int32_t Dev = 0;
  std::string ShowVar;
  std::string Compatibility;

  std::string GetName() const;
  std::string GetTitle() const;
  std::string GetTitleShort() const;
  std::vector<std::string> GetCompatibilityNames() const;
  bool operator==(const Scale_Item&) const = default;
};

struct Scale {
  std::string Mode;
  std::string Id;
  std::string Unit;
  std::string Step;
  std::string Min;
  std::string Max;
  std::string Precision;
  std::string StepVMinor;
  std::string StepVMajor;
  std::string Log;
  std::string Checked;
  std::string Unchecked;
  std::vector<Scale_Item> Item;
  std::string RegExp;

  bool IsEnum() const;
  bool IsNumeric() const;
  bool operator==(const Scale&) const = default;
};

struct Process;
struct Struct;

// The most bytes that define replacement adds to a text.
inline constexpr size_t kMaxDefinedGrowth = 65536;

struct Object_Var {
  std::string Id;
  int32_t Dev = 0;
  bool NoSave = false;
  std::string Channel;
  std::string ChannelObj;
  std::string Map;
  std::string ScaleName;
  std::string StructName;
  std::string Default;
  std::string ScaleMin;
  std::string ScaleMax;
  std::string ScaleStep;
  std::string ScaleStepVMinor;
  std::string ScaleStepVMajor;
  std::string ScaleLog;
  std::string ScalePrecision;
  std::string Type;
  std::string TextMin;
  std::string Orientation;
  std::string Invert;
  std::string Labels;
  std::string Channels;
  std::string Dims;
  std::string Title;
  std::string WarnTh;
  std::string Description;

  // Lookups in the description (attributes.cpp); those that consult the
  // scale reference raise VarsError "Scale <name> not found".
  const Scale* GetScale(const Process& p) const;
  const Struct* GetStruct(const Process& p) const;
  const Scale* FindScaleRef(const Process& p) const;
  bool IsNumeric(const Process& p) const;
  std::string GetMin(const Process& p) const;
  std::string GetMax(const Process& p) const;
  std::string GetStep(const Process& p) const;
  std::string GetStepVMinor(const Process& p) const;
  std::string GetStepVMajor(const Process& p) const;
  std::string GetLog(const Process& p) const;
  std::string GetPrecision(const Process& p) const;
  std::string GetRegExp(const Process& p) const;
  std::string GetWarnTh(const Process& p) const;
  bool IsArray() const;
  // The size and an error text (empty when none).
  int32_t GetArraySize(const Process& p, std::string& error) const;
  int32_t GetMaxString(const Process& p) const;
  bool operator==(const Object_Var&) const = default;
};

struct Struct {
  std::string Id;
  std::string Labels;
  std::vector<Object_Var> Var;

  std::string FindFirstDims() const;
  std::string FindFirstChannels() const;
  std::string FindFirstLabels() const;
  // A copy of the member; raises VarsError "<id> not found".
  Object_Var FindObjectVar(const std::string& id) const;
  bool operator==(const Struct&) const = default;
};

struct Var_List {
  std::vector<Object_Var> Var;
  bool operator==(const Var_List&) const = default;
};

// The variable reference of controls and tables.
struct Var_Ref {
  std::string VarId;
  std::string Object_path;
  std::string Gate;
  std::string SelectVar;
  bool operator==(const Var_Ref&) const = default;
};

struct Scale;
struct WsItem;

struct WsSetup {
  std::string Title;
  std::vector<WsItem> Item;
  bool operator==(const WsSetup&) const = default;
};

struct WsControlScales {
  std::vector<vars::Scale> Scale;
  bool operator==(const WsControlScales&) const = default;
};

// A control; XMLName is its kind. The Var_Ref's SelectVar is the control's.
struct WsControl : Var_Ref {
  std::string XMLName;
  std::string Channel;
  std::string Bypassvar;
  std::string Dims;
  std::string ShowVar;
  std::string HideVar;
  std::string Title;
  std::string TitleVar;
  std::string NoTitle;
  std::string NoDims;
  std::string Group;
  std::string EnableVar;
  std::string DisableVar;
  std::string ListItemVar;
  std::string ListItemVarId;
  std::string VarMode;
  std::string AlternateScale;
  std::string Gain;
  std::string Freq;
  std::string Q;
  std::string On;
  std::string Advertise;
  std::string Field;
  std::string Select;
  std::string Pos;
  std::string Mode;
  std::string FileName;
  std::string FileExt;
  std::string VarIn;
  std::string Type;
  std::string VarError;
  std::string ScaleStepVMinor;
  std::string ScaleStepVMajor;
  std::string ScaleStepHMinor;
  std::string ScaleStepHMajor;
  std::string Labels;
  std::string WarnTh;
  std::string Default;
  std::string MinGain;
  std::string MaxGain;
  std::string BandOrder;
  std::string Width;
  std::string ClipVuValues;
  std::string FreqLog;
  std::string FreqMin;
  std::string FreqMax;
  std::string FreqAbsLimit;
  std::string VarCompare;
  std::string VarUnit;
  std::string LinkEnumScale;
  std::string VarRef;
  std::string VarRefOn;
  std::string TitleIn;
  std::string VarMin;
  std::string VarMax;
  std::string NoAll;
  std::string Template;
  std::string InputName;
  std::string Preset;
  std::string ShowCol;
  std::vector<WsControl> Control;
  std::optional<WsControlScales> Scales;
  std::string MaxVal;
  std::string Language;
  std::string CodeList;
  std::string ShowCodeList;
  std::string SetCodeVar;
  std::string CodeError;
  std::string PresetName;
  std::string Extension;
  std::vector<WsItem> Item;
  std::string VarTime;
  std::string VarOver;
  std::string VarReset;
  std::string EntryTitle;
  std::string EntryTitleLong;
  std::string Error;
  std::string AllowCopy;
  std::string Sortable;
  std::optional<WsSetup> Setup;
  std::string AllowMenu;
  std::string ViewOnly;
  std::string CData;

  bool HasAdvertise() const { return !Advertise.empty(); }
  bool operator==(const WsControl&) const = default;
};

struct WsItem {
  std::string XMLName;
  int32_t Dev = 0;
  std::string ShowVar;
  std::string HideVar;
  std::string Title;
  std::string TitleVar;
  std::string Validate;
  std::vector<WsControl> Control;
  std::vector<WsItem> Item;

  bool HasAdvertise() const;
  bool operator==(const WsItem&) const = default;
};

struct WsTable : Var_Ref {
  std::string Id;
  std::string XMLName;
  std::string Title;
  std::string TitleLong;
  std::string Channel;
  std::string Preset;
  std::string Extension;
  std::string Error;
  std::string AllowCopy;
  std::vector<WsControl> Control;
  std::optional<WsSetup> Setup;
  std::string AllowMenu;
  std::string ViewOnly;
  bool operator==(const WsTable&) const = default;
};

struct WsGroup {
  std::string ShowVar;
  std::string HideVar;
  std::string Column;
  std::vector<WsControl> Control;
  bool operator==(const WsGroup&) const = default;
};

struct WsRow {
  std::string XMLName;
  std::string VuVar;
  std::string Span;
  std::string VSpan;
  std::string Title;
  std::string TitleVar;
  std::string Validate;
  std::vector<WsControl> Control;
  std::vector<WsTable> Table;
  std::string Column;
  std::vector<WsGroup> Group;
  bool operator==(const WsRow&) const = default;
};

struct WsConfig {
  int32_t Dev = 0;
  std::string Mode;
  std::string VarInfo;
  std::string BypassVar;
  std::string ShowVar;
  std::string HideVar;
  std::vector<WsRow> Row;
  bool operator==(const WsConfig&) const = default;
};

struct WsBlocInfo {
  std::string Title;
  bool operator==(const WsBlocInfo&) const = default;
};

struct WsDiagram {
  std::string Title;
  std::string Bypassvar;
  std::vector<WsControl> Control;
  bool Row = false;
  bool operator==(const WsDiagram&) const = default;
};

struct WsVu {
  std::vector<WsControl> Vu;
  bool operator==(const WsVu&) const = default;
};

struct WsFullTab {
  WsControl Control;
  bool operator==(const WsFullTab&) const = default;
};

struct Workspace {
  std::string Id;
  int32_t Dev = 0;
  std::string Flavor;
  std::string Title;
  std::string BypassVar;
  std::string ShowBypassVar;
  std::string ShowVar;
  std::string HideVar;
  std::string ShowTabVar;
  std::string HideTabVar;
  std::string StateVar;
  std::string ValueVar;
  std::string ErrorVarShow;
  std::string ValueVarShow;
  std::string EnableVar;
  std::optional<WsBlocInfo> BlocInfo;
  std::optional<WsDiagram> Diagram;
  WsVu Vu;
  std::vector<WsConfig> Config;
  std::vector<WsItem> Item;
  std::optional<WsFullTab> Fulltab;

  bool HasAdvertise() const;
  bool operator==(const Workspace&) const = default;
};

struct VuPanel_Row {
  std::vector<WsControl> Control;
  bool operator==(const VuPanel_Row&) const = default;
};

struct VuPanel {
  std::vector<VuPanel_Row> Row;
  bool operator==(const VuPanel&) const = default;
};

struct ObjectList;

struct Object {
  std::string Id;
  Var_List Preset;
  Var_List Vu;
  vars::VuPanel VuPanel;
  std::vector<vars::Workspace> Workspace;

  bool HasAdvertise() const;
  // Finds a variable by text (searchMode 0 both lists, 1 preset, 2 meter);
  // raises VarsError when there is none. checkVar gives null instead.
  // An empty text gives null.
  const Object_Var* findVar(const std::string& text, int searchMode) const;
  const Object_Var* checkVar(const std::string& text, int searchMode) const;
  bool operator==(const Object&) const = default;
};

// An entry of an object list: an instance of an object definition or an
// insert point. BasePath, BasePathVU and BaseId are set by Initialize.
struct Object_Ref {
  std::string Id;
  std::string Object;
  std::string Title;
  std::string TitleVar;
  std::string Channel;
  std::string Pos;
  std::string ModuleName;
  std::string BasePath;
  std::string BasePathVU;
  std::string BaseId;

  bool IsArray() const { return !Channel.empty() && Channel != "dynamic"; }
  // The size and an error text (empty when none).
  int32_t GetArraySize(const Process& p, std::string& error) const;
  bool operator==(const Object_Ref&) const = default;
};

struct ObjectOrInsert : Object_Ref {
  std::string XMLName;

  // The reference and true for an "object" entry.
  bool GetObject(Object_Ref& ref) const;
  // The id and true for an "insertpoint" entry.
  bool GetInsertPoint(std::string& id) const;
  bool operator==(const ObjectOrInsert&) const = default;
};

struct ObjectList {
  std::vector<vars::ObjectOrInsert> ObjectOrInsert;
  std::string BasePath;
  std::string BasePathVU;
  std::string BaseId;

  bool HasObjects() const;
  bool operator==(const ObjectList&) const = default;
};

struct VuTableItem {
  std::string Title;
  std::string VarError;
  std::string ShowVar;
  std::string HideVar;
  std::vector<WsControl> Control;
  bool operator==(const VuTableItem&) const = default;
};

struct PresetBar {
  std::string Id;
  std::vector<WsControl> Control;
  bool operator==(const PresetBar&) const = default;
};

struct StatusBar {
  std::vector<WsControl> Control;
  bool operator==(const StatusBar&) const = default;
};

struct VuTable {
  std::vector<vars::VuTableItem> VuTableItem;
  bool operator==(const VuTable&) const = default;
};

struct ChannelBar {
  std::vector<WsControl> Control;
  bool operator==(const ChannelBar&) const = default;
};

struct Options {
  std::string InnerXML;  // raw XML text, written back unchanged
  bool operator==(const Options&) const = default;
};

struct ProcessData {
  std::vector<vars::Define> Define;
  std::vector<vars::Define> DefineInCode;
  std::vector<vars::Scale> Scale;
  std::vector<vars::Struct> Struct;
  std::vector<vars::Object> Object;
  ObjectList Preset;
  ObjectList Settings;
  std::vector<vars::PresetBar> PresetBar;
  vars::StatusBar StatusBar;
  vars::VuTable VuTable;
  vars::ChannelBar ChannelBar;
  vars::Options Options;
  // Not in the document.
  std::string ModulePath;
  std::set<std::string> MergedModules;
  bool operator==(const ProcessData&) const = default;
};

// Insert positions of plugins in the object lists.
enum InsertPos : int32_t {
  kInsertPosNone = 0,
  kInsertPosBeforeInput = 1,
  kInsertPosInput = 2,
  kInsertPosBeforeClip = 4,
  kInsertPosBeforeOutput = 8,
  kInsertPosOutput = 16,
  kInsertPosMpx = 32,
};
// The name ("PLUGIN_INSERTPOS_OUTPUT" …); empty for -1 and unnamed values.
std::string InsertPosString(int32_t pos);

struct MergeConfig {
  int32_t Pos = kInsertPosNone;
  bool NoPresetBar = false;
  bool NoStatusBar = false;
  bool NoVuTable = false;
  bool NoChannelBar = false;
  bool NoOptions = false;
  std::string TitlePrefix;
  std::string TitleSuffix;
  std::string Flavor;
  std::string WorkspaceID;
  bool operator==(const MergeConfig&) const = default;
};

// What findVarRef_Str gives.
struct varref_info {
  const Object_Var* Var = nullptr;
  const vars::Object* Obj = nullptr;
  const ObjectList* ObjList = nullptr;
  int32_t El_idx = -1;
  int32_t Idx = -1;
  int32_t Search_in = 0;
  int32_t Obj_count = 0;
};

// What splitVar gives.
struct SplitPath {
  std::string Module;
  std::string ListWord;
  std::string InstanceId;
  std::vector<std::string> Rest;
  const ObjectList* List = nullptr;
  int32_t Mode = 0;
};

struct Process : ProcessData {
  std::string Title;
  std::string DefaultName;
  std::string PresetExtension;

  // Lookups; raise VarsError when nothing matches.
  const vars::Object& FindObject(const std::string& id) const;
  vars::Object& FindObject(const std::string& id);
  const vars::Scale& FindScale(const std::string& id) const;
  const vars::Struct& FindStruct(const std::string& id) const;
  bool HasAdvertise() const;

  // Initialisation (initialize.cpp). Raises VarsError on failure.
  void Initialize(const std::string& modulePath);
  // Raises VarsError on a cycle among the defines and when the text grows
  // by more than kMaxDefinedGrowth bytes.
  std::string ReplaceDefines(std::string_view text) const;
  std::string ReplaceDefinesInC_ForArray(std::string_view text) const;
  // check_var_precision; raises VarsError on the first failure.
  void CheckProcessIntegrity() const;

  // Paths (paths.cpp). Failures raise VarsError.
  std::string BuildVarPath(const std::string& path, const vars::Object& o, const ObjectList& list, int32_t elIdx,
                           int32_t idx) const;
  std::string buildVarPath(const std::string& path, const vars::Object& o, const ObjectList& list, int32_t elIdx,
                           int32_t idx, int32_t searchMode) const;
  std::string GetVarPath(const Var_Ref& ref, const vars::Object* o, const ObjectList& list, int32_t elIdx,
                         const Object_Var** found = nullptr) const;
  std::string GetVarPath_Str(const std::string& var, const std::string& objectPath, const vars::Object* o,
                             const ObjectList& list, int32_t elIdx, const Object_Var** found = nullptr) const;
  varref_info FindVarRef_Str(const std::string& var, const std::string& objectPath, const vars::Object* o,
                             const ObjectList& list, int32_t elIdx) const;
  // The variable and its definition, or two nulls.
  std::pair<const Object_Var*, const vars::Object*> FindVarFromPath(const std::string& path,
                                                                    const vars::Object& o) const;
  SplitPath splitVar(const std::string& path, const std::string& modulePath) const;
  bool checkVarExists(const std::string& var, const std::string& objectPath) const;
  bool resolveVarTerm(const std::string& term, const vars::Object& o) const;
  std::string pruneVarPath(const std::string& path, const vars::Object& o) const;
  void Dump(const std::string& title) const;

  // Merging (merge.cpp). Raise VarsError; the target is then partly merged.
  void MergePosition(const Process& source, const MergeConfig& config);
  void Merge(const Process& source);

  // Removal of development items (remove_dev.cpp).
  void RemoveDev();
  bool checkVarExistsForControl(const WsControl& control, const vars::Object& o,
                                std::vector<std::string>& objectPaths) const;

  bool operator==(const Process&) const = default;
};

// The item with its development items removed, or none when the item itself
// is one (checks against the object definition o).
std::optional<WsItem> RemoveDev(const WsItem& item, const Process& p, const Object& o);

// Element identifiers for the generated page: parts joined by "_", with
// every character reference and every non-alphanumeric code point as "_".
std::string BuildId(const std::vector<std::string>& parts);

}  // namespace brelvox::vars
