// The web interface description: the tabs, blocs, rows and controls that the
// generated pages show, bound to state paths. The page templates read these
// records by their field names, so the names are part of their contract.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "web/ui/vars/model.h"

namespace brelvox::webxml {

// An element name: written under Local when it is set.
struct XmlName {
  // Not used when the debug XML is written; only Local decides the element name.
  std::string Space;
  std::string Local;
};

// The variable binding that value controls share.
struct Control_Var {
  // Values are kept as text, numbers included, so empty can mean "not set" and stay distinct from
  // "0".
  std::string Title;
  std::string Id;
  std::string Variable;
  std::string Min;
  std::string Max;
  std::string Precision;
  std::string Unit;
  std::string LogScale;
  std::string Dims;
  std::string Channels;
  std::string Step;
  std::string StepVMinor;
  std::string StepVMajor;
  std::string StepHMinor;
  std::string StepHMajor;
  // Both flags appear in the debug XML only when true.
  bool IsSettingVar = false;
  bool IsSettingGeneralVar = false;
  std::string Description;  // markup, written as CDATA
  std::string VariablePeak;
  std::string VariableVu;
  std::string VuLabels;
  std::string WarnTh;
  std::string Default;
  std::string VarMin;
  std::string VarMax;
  bool NoAll = false;
  std::string VarIn;
  std::string VarInPeak;
  std::string VarInVu;
  std::string VarMeters;

  // A column of a dynamic table: the variable becomes the member of the
  // table's element in the row that the page puts in place of "%NUM%".
  void update_dynamic_variablepath(const std::string& tablePath) {
    // With tablePath "app.list" and Variable "gain" the result is "app.list[%NUM%].gain". Call it
    // once per binding: a second call would put the prefix in front again. Only Variable changes;
    // VariablePeak, VarMin and the other paths stay as they were.
    Variable = tablePath + "[%NUM%]." + Variable;
  }
};

// The visibility and state conditions of every control, and the meter flag
// that tells a meter from a settings control (never written).
struct WorkAllControl {
  // Spelled with a small "v" here, while the XML attribute is "BypassVar".
  std::string Bypassvar;
  std::string ShowVar;
  std::string HideVar;
  std::string EnableVar;
  std::string DisableVar;
  // Starts false, so a control counts as a settings control until its builder sets this flag. The
  // record type alone does not make it a meter.
  bool ismeter = false;

  bool IsMeter() const { return ismeter; }
};

// One choice of a control or selection. All three values are written even when empty.
struct WorkItemList {
  std::string Value;
  std::string Title;
  std::string ShowVar;
};

// Declared before it is complete because several records hold lists of controls and are themselves
// alternatives of Control. A vector may be named with an incomplete element type as long as the
// type is completed before the vector's members are used.
struct Control;  // any control record, defined below
using Controls = std::vector<Control>;

struct WorkSpacer {
  XmlName XMLName;
  // The type is qualified because the member has the same name; unqualified, the name would change
  // its meaning inside the class. The same form is used throughout this header.
  webxml::WorkAllControl WorkAllControl;
};

struct WorkSlider {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string Channel;
};

// An on/off control may list its own choices in Items; the list may be empty.
struct WorkOnOff {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string Mode;
  std::string Channel;
  std::vector<WorkItemList> Items;
};

// Choices can be given as fixed Items, and there are also two fields that name a list variable.
// All of them are written when set.
struct WorkCombo {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string VarMode;
  std::string Channel;
  std::string ListItemVar;
  std::string ListItemVarId;
  std::vector<WorkItemList> Items;
  std::string Mode;
};

struct WorkRadioButton {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string Channel;
};

struct WorkLed {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string Channel;
  std::string VarError;
};

// Template is the one field it adds to the shared binding and conditions.
struct WorkIconState {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string Template;
};

struct WorkLumeral {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
};

// Has no Control_Var, so Id and Dims are fields of its own and there is no Title or Variable to
// fill.
struct WorkParamEQ {
  XmlName XMLName;
  webxml::WorkAllControl WorkAllControl;
  std::string Id;
  std::string VarGain;
  std::string VarFreq;
  std::string VarQ;
  std::string VarOn;
  std::string Dims;
  std::string MinGain;
  std::string MaxGain;
};

struct WorkFile {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  // Takes the place of Control_Var.Title in the debug XML, so a title set only in the binding is
  // not shown there.
  std::string Title;
  std::string Mode;
  std::string Type;
  std::string FileName;
  std::string FileExt;
};

// Building this record does not set the meter flag. Without WorkAllControl.ismeter, Control_meters
// skips it and Control_settings returns it.
struct WorkMeter {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string VarError;
  std::string Type;
  std::string MaxVal;
  std::string TextMin;
  std::string Channel;
  std::string CData;  // markup, written as CDATA after the description
};

struct WorkVumeter {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string VariableGate;
  std::string TextMin;
  std::string Orientation;
  std::string Type;
  std::string Invert;
  // Separate from the StepVMinor and StepVMajor of the binding; both pairs can be set and both are
  // then written.
  std::string ScaleStepVMinor;
  std::string ScaleStepVMajor;
  std::string VariableSelect;
};

// Pairs two single meters under one binding. Each side carries its own name, binding and
// conditions, and either may be absent.
struct WorkVumeterDbl {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string Type;
  std::optional<WorkVumeter> VULeft;
  std::optional<WorkVumeter> VURight;
};

struct WorkAnyEdit {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string Channel;
  std::string InputName;
  std::string MaxVal;
  std::string MinVal;
  std::string Language;
  std::string Mode;
  std::string CodeList;
  std::string ShowCodeList;
  std::string SetCodeVar;
  std::string CodeError;
};

// Wraps a text edit and adds no fields. It has no XMLName or WorkAllControl at the top level, so
// code that handles all controls alike needs a branch for it, as AllControlOf and XmlNameOf have.
struct WorkPasswordEdit {
  webxml::WorkAnyEdit WorkAnyEdit;
};

struct WorkEditAdvertise {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string Channel;
  std::string InputName;
  std::string Advertise;
  std::string Field;
  std::string Select;
};

// Title and VarIn exist here and in the binding. The debug XML shows only the ones declared here.
struct WorkFreq {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string Title;
  std::string Type;
  std::string MinGain;
  std::string MaxGain;
  std::string BandOrder;
  // Written as "true" or "false" in each case, unlike the binding's flags.
  bool ClipVuValues = false;
  std::string TextMin;
  std::string VarIn;
  std::string VarOut;
  std::string Width;
};

struct WorkSpectrum {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  // Shadows the VarIn of the binding in the debug XML.
  std::string VarIn;
  bool FreqLog = false;
  std::string FreqMin;
  std::string FreqMax;
  std::string MinGain;
  std::string MaxGain;
  std::string Width;
  std::string ScaleStepVMinor;
  std::string ScaleStepVMajor;
  std::string ScaleStepHMinor;
  std::string ScaleStepHMajor;
  std::string Mode;
};

struct WorkMpxPower {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string FreqMin;
  std::string FreqMax;
  std::string FreqAbsLimit;
  std::string MinGain;
  std::string MaxGain;
  std::string Width;
  std::string ScaleStepVMinor;
  std::string ScaleStepVMajor;
  std::string ScaleStepHMinor;
  std::string ScaleStepHMajor;
  std::string VarPwr;
  std::string VarTime;
  std::string VarOver;
  std::string VarRef;
  std::string VarRefItem;
  std::string VarReset;
};

// One scale of a WorkHistory. Its step fields belong to this scale alone and are separate from
// those in the history's binding.
struct WorkScale {
  std::string Id;
  std::string Min;
  std::string Max;
  std::string Step;
  std::string StepVMinor;
  std::string StepVMajor;
  std::string Precision;
  std::string Unit;
};

struct WorkHistory {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string VarHistIn;
  std::string LinkEnumScale;
  std::string VarUnit;
  std::string VarUnitItem;
  std::string TextMin;
  // Written instead of the binding's VarIn.
  std::string VarIn;
  std::string VarOut;
  std::string VarRef;
  std::string VarRefOn;
  std::string VarRefMin;
  std::string VarRefMax;
  std::string TitleIn;
  std::string TitleOut;
  // Kept in order; each entry becomes a "Scale" child.
  std::vector<WorkScale> Scale;
  std::string Width;
};

// A container that can hold any control, further columns included, so code that walks controls has
// to recurse.
struct WorkCol {
  XmlName XMLName;
  webxml::WorkAllControl WorkAllControl;
  std::string Id;
  std::string Channel;
  std::string Group;
  // Inside this class the name Control means this list and hides the type of the same name. The
  // other containers do the same.
  Controls Control;
};

// A titled node of a tree, holding controls of its own and further items. It is not an alternative
// of Control, so it is reached only through the item lists that hold it.
struct WorkItem {
  XmlName XMLName;
  std::string Title;
  std::string Id;
  std::string ShowVar;
  std::string HideVar;
  std::string TitleVar;
  std::string Validate;
  Controls Control;
  std::vector<WorkItem> Item;
};

// Makes a tree of items usable as a control, with the shared conditions added.
struct WorkSetup {
  XmlName XMLName;
  webxml::WorkAllControl WorkAllControl;
  std::string Id;
  std::string Title;
  std::vector<WorkItem> Item;
};

// A preset load or save button: no conditions and no meter flag.
struct WorkLoadSave {
  XmlName XMLName;
  std::string Id;
  // False, the default, leaves the "load" attribute out.
  bool Load = false;
  std::string Title;
  std::string Preset;
  std::string PresetName;
  std::string PresetExtension;
};

struct WorkTableHeader {
  std::string Title;
  // Written in both states, for the headers of fixed and dynamic tables alike.
  bool Fixed = false;
  std::string ShowCol;
};

// One row of a fixed table. It holds controls and items in separate lists, so their relative order
// is not kept.
struct WorkTableRow {
  std::string Id;
  std::string Title;
  std::string TitleLong;
  std::string PresetName;
  std::string Error;
  Controls Control;
  std::vector<WorkItem> Item;
};

struct WorkTable {
  XmlName XMLName;
  webxml::WorkAllControl WorkAllControl;
  std::string Id;
  std::string EntryTitle;
  std::string EntryTitleLong;
  // A number, where the other records keep the channel as text. It has no unset state: the default
  // 0 is written as "0".
  int Channel = 0;
  std::string Preset;
  std::string PresetExtension;
  std::string PresetDefValue;
  std::string AllowCopy;
  std::vector<WorkTableHeader> Header;
  std::vector<WorkTableRow> Row;
  std::string AllowMenu;
  std::string ViewOnly;
};

// Exists to give the headers an element of their own in the output.
struct WorkDynHeadersTable {
  std::vector<WorkTableHeader> Header;
};

struct WorkDynRowCtrlsTable {
  webxml::Controls Controls;
};

using WorkDynTable_mode = std::string;

// A table described by one set of row controls instead of a list of rows. Bindings inside those
// controls can be made relative to the table with update_dynamic_variablepath.
struct WorkDynTable {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  // Id and Variable replace the fields of the same names in Control_Var when the debug XML is
  // written, even when they are empty.
  std::string Id;
  std::string Variable;
  std::string EntryTitle;
  std::string EntryTitleLong;
  std::string AllowCopy;
  std::string Sortable;
  WorkDynHeadersTable Headers;
  WorkDynRowCtrlsTable RowCtrls;
  WorkDynTable_mode Mode;
  std::string AllowMenu;
  std::string ViewOnly;
};

// A group inside a row, with its own visibility fields instead of a WorkAllControl.
struct WorkGroup {
  std::string Id;
  std::string ShowVar;
  std::string HideVar;
  Controls Control;
  std::string Column;
};

// A row of a bloc configuration ("row", "left", "right", "rowtable"), also
// the "row" container of diagrams.
struct WorkRow {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string Span;
  std::string VSpan;
  std::string TitleVar;
  std::string Validate;
  Controls Control;
  std::vector<WorkGroup> Group;
  std::string Column;

  // The row's controls with the meter flag set, and those without it;
  // controls without conditions (load and save) are in neither list.
  Controls Control_meters() const;
  // Both lists hold copies in the row's order, so changing them does not change the row. Only
  // direct controls are looked at: a meter inside a Group or a nested column is not found, and the
  // column is judged by its own flag.
  Controls Control_settings() const;
};

// Any control record.
struct Control
    : std::variant<WorkSpacer, WorkSlider, WorkOnOff, WorkCombo, WorkRadioButton, WorkLed, WorkIconState,
                   WorkLumeral, WorkParamEQ, WorkFile, WorkMeter, WorkVumeter, WorkVumeterDbl, WorkAnyEdit,
                   WorkPasswordEdit, WorkEditAdvertise, WorkFreq, WorkSpectrum, WorkMpxPower, WorkHistory,
                   WorkCol, WorkSetup, WorkLoadSave, WorkTable, WorkDynTable, WorkRow> {
  using variant::variant;
};

// The conditions of a control, or none for a record without them.
const WorkAllControl* AllControlOf(const Control& c);
// The element name a control is written under, before the writer's fallback.
const XmlName& XmlNameOf(const Control& c);
// True when the control has conditions and its meter flag is set.
bool IsMeter(const Control& c);

// The optional selection of a meter subgroup. VarMode is written under the name "Mode".
struct GroupSelect {
  std::string Variable;
  std::vector<WorkItemList> Items;
  std::string VarMode;
};

struct Vusubgroup {
  XmlName XMLName;
  std::string Title;
  std::string TitleVar;
  std::string ShowVar;
  std::string HideVar;
  // Any control may be listed; the type does not limit it to meters.
  Controls VU;
  std::optional<GroupSelect> Select;
};

// Used both in the meter section and in the rows of the meter panel, with the same layout.
struct Vugroup {
  std::string Title;
  std::string TitleVar;
  std::string BypassVar;
  std::string ShowVar;
  std::string HideVar;
  Controls VU;
  std::vector<webxml::Vusubgroup> Vusubgroup;
};

struct Vumeters {
  std::vector<webxml::Vugroup> Vugroup;
};

// One line of a panel bloc; it has no attributes of its own.
struct VuPanelRow {
  std::vector<Vugroup> Group;
};

struct VuPanelBloc {
  std::string Title;
  std::string Id;
  std::vector<VuPanelRow> Row;
};

struct VuPanel {
  std::vector<VuPanelBloc> Bloc;
};

// One configuration of a bloc. Whether it has sides is not stored but derived from the names of
// its rows.
struct WorkConfig {
  std::string Title;
  std::string Id;
  std::vector<WorkRow> Row;
  std::string VarInfo;
  std::string ShowVar;
  std::string HideVar;

  // Rows named "row" or "rowtable", in order.
  std::vector<WorkRow> GetConfigRow() const;
  // True when a row is not named "row".
  bool HasLeftRight() const;
};

// A bloc of a tab. Its conditions are plain fields, and it holds no controls directly: they sit in
// the rows of its configurations.
struct WorkBloc {
  std::string Title;
  std::string Id;
  std::string TitleVar;
  std::string BypassVar;
  std::string ShowBypassVar;
  std::string ShowVar;
  std::string HideVar;
  std::string StateVar;
  std::string ValueVar;
  std::string ErrorVarShow;
  std::string ValueVarShow;
  std::vector<WorkConfig> Config;
  std::string VariableEnable;
};

struct WorkDiagramBloc {
  // Written in both states, so a reader of the debug XML need not treat a missing value as false.
  bool Row = false;
  std::string Id;
  std::string WorkId;
  std::string Title;
  std::string TitleVar;
  std::string BypassVar;
  std::string ShowVar;
  std::string HideVar;
  Controls Control;
};

struct WorkDiagram {
  std::vector<WorkDiagramBloc> DiagramBloc;
};

struct WorkPresetBar {
  std::string Id;
  Controls Control;
};

struct WorkFullTab {
  Controls Control;  // exactly one
};

// Diagram and PresetBar are plain members and so exist for each tab, possibly empty. FullTab is
// optional, and only for it can "absent" be told from "empty".
struct WorkTab {
  std::string Id;
  std::string Title;
  std::string ShowVar;
  std::string HideVar;
  std::vector<WorkBloc> Bloc;
  WorkDiagram Diagram;
  WorkPresetBar PresetBar;
  std::optional<WorkFullTab> FullTab;
};

struct Work {
  // A default name, so a description built without setting it still has a labelled section. The
  // setup section below works the same way.
  std::string Name = "Process";
  std::vector<WorkTab> Tab;
};

struct Setup {
  std::string Name = "Setup";
  std::vector<WorkItem> Item;
};

struct StatusBar {
  Controls Control;
};

struct ChannelBar {
  Controls Control;
};

// An entry of the meter table; it resembles a control but is not an alternative of Control, so
// AllControlOf and IsMeter do not accept it.
struct VuTableItem {
  XmlName XMLName;
  webxml::Control_Var Control_Var;
  webxml::WorkAllControl WorkAllControl;
  std::string Title;
  std::string VarError;
  // ShowVar and HideVar are repeated outside WorkAllControl. The debug XML shows only these two,
  // so values set in the shared conditions do not appear there.
  std::string ShowVar;
  std::string HideVar;
  Controls Control;
};

struct VuTable {
  std::vector<webxml::VuTableItem> VuTableItem;
};

// The web interface description.
struct Descr {
  // The sections are held by value, so copying a Descr copies the whole tree of records.
  webxml::Vumeters Vumeters;
  webxml::VuPanel VuPanel;
  webxml::Work Work;
  webxml::Setup Setup;
  webxml::StatusBar StatusBar;
  webxml::VuTable VuTable;
  webxml::ChannelBar ChannelBar;
  // The object references in display order (never written).
  vars::ObjectList OrderBlocs;
};

}  // namespace brelvox::webxml
