/* LDF grammar. Attribute evaluation is code per production: a definition reaches its builders
   when it is reduced. Inherited values (a node block's attribute record, a configuration, an
   entry's delay) are handled by collecting the inner statements and running them when the
   enclosing production is reduced, after the record they need exists. */
%define api.prefix {ldf}
%define parse.error simple

%code requires {
#include <cstdint>
#include <utility>
#include <vector>

#include "lin/ldf/ldf_reader.h"
#include "lin/ldf/parser_interface.h"

enum LDFNodeStatementKind {
  kStmtLINProtocol, kStmtConfiguredNAD, kStmtInitialNAD, kStmtProductId, kStmtResponseError,
  kStmtFaultStateSignals, kStmtP2Min, kStmtSTMin, kStmtNAsTimeout, kStmtNCrTimeout,
  kStmtConfigurableFrames20, kStmtConfigurableFrames21
};

struct LDFNodeStatement {
  LDFNodeStatementKind kind;
  PI_StringType* text;
  PI_IntegerType values[3];
  double real;
  PI_StringListType* slist;
  PI_StringIntegerPairListType* plist;
};

struct LDFNodeStatementList : LDFGrammarScratch {
  PI_NodeAttributeType type = 0;
  std::vector<LDFNodeStatement> statements;
};

struct LDFCompositeNodeList : LDFGrammarScratch {
  std::vector<std::pair<PI_StringType*, PI_StringListType*>> nodes;
};

enum LDFCommandKind {
  kDraftFrame, kDraftFrameWithInits, kDraftAssignNAD21, kDraftAssignNAD20, kDraftCondChangeNAD, kDraftDataDump,
  kDraftSaveConf, kDraftAssignFIDRange, kDraftAssignFIDRangePIDs, kDraftFreeFormat, kDraftAssignFID,
  kDraftUnassignFID, kDraftPowerPulse
};

struct LDFCommandDraft : LDFGrammarScratch {
  LDFCommandKind kind = kDraftFrame;
  PI_StringType* name = nullptr;
  PI_StringType* second_name = nullptr;
  PI_IntegerType values[8] = {};
  PI_ScheduleTableFrameCommandInitItemListType* inits = nullptr;
  PI_PowerPulseDurationType duration_kind = 0;
  double duration = 0.0;
  PI_PowerPulseWaitType wait = 0;
};

struct LDFInitValue {
  PI_IntegerType val_single;
  PI_IntegerListType* val_list;
};

struct LDFNamedInteger {
  PI_StringType* name;
  PI_IntegerType value;
};

struct LDFPulse {
  double value;
  PI_PowerPulseDurationType type;
};
}

%code {
#include <cstdlib>
#include <cstring>

#include "lin/ldf/ldf_signal.h"

#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
// The generated parser may start from a fixed-size array; keep its allocations our own.
#define YYMALLOC std::malloc
#define YYFREE std::free

int ldflex();
void ldferror(const char* message);

namespace {
CLDFParserInterface* PI() { return CLDFParserInterface::GetCurrent(); }
bool Evaluating() { return PI() != nullptr && PI()->IsEvaluating(); }

LDFNodeStatementList* Statement(PI_NodeAttributeType type, LDFNodeStatement statement) {
  LDFNodeStatementList* list = PI()->NewScratch<LDFNodeStatementList>();
  list->type = type;
  list->statements.push_back(statement);
  return list;
}

LDFNodeStatement Make(LDFNodeStatementKind kind) {
  LDFNodeStatement statement{};
  statement.kind = kind;
  return statement;
}

bool RunStatement(PI_NodeAttributeItemType* item, const LDFNodeStatement& s) {
  CLDFParserInterface* pi = PI();
  switch (s.kind) {
    case kStmtLINProtocol: return pi->SetNodeAttrLINProtocol(item, s.text);
    case kStmtConfiguredNAD: return pi->SetNodeAttrConfiguredNAD(item, s.values[0]);
    case kStmtInitialNAD: return pi->SetNodeAttrInitialNAD(item, s.values[0]);
    case kStmtProductId: return pi->SetNodeAttrProductID(item, s.values[0], s.values[1], s.values[2]);
    case kStmtResponseError: return pi->SetNodeAttrResponseError(item, s.text);
    case kStmtFaultStateSignals: return pi->SetNodeAttrFaultStateSignals(item, s.slist);
    case kStmtP2Min: return pi->SetNodeAttrP2Min(item, s.real);
    case kStmtSTMin: return pi->SetNodeAttrSTMin(item, s.real);
    case kStmtNAsTimeout: return pi->SetNodeAttrNAsTimeout(item, s.real);
    case kStmtNCrTimeout: return pi->SetNodeAttrNCrTimeout(item, s.real);
    case kStmtConfigurableFrames20: return pi->SetNodeAttrConfigurableFrames20(item, s.plist);
    case kStmtConfigurableFrames21: return pi->SetNodeAttrConfigurableFrames21(item, s.slist);
  }
  return false;
}

LDFCommandDraft* Draft(LDFCommandKind kind) {
  LDFCommandDraft* draft = PI()->NewScratch<LDFCommandDraft>();
  draft->kind = kind;
  return draft;
}

PI_ScheduleTableCommandItemType* MakeCommand(const LDFCommandDraft* s, double delay) {
  CLDFParserInterface* pi = PI();
  const PI_IntegerType* v = s->values;
  switch (s->kind) {
    case kDraftFrame: return pi->AllocScheduleTableCommandItem(delay, s->name);
    case kDraftFrameWithInits: return pi->AllocScheduleTableCommandItem(delay, s->name, s->inits);
    case kDraftAssignNAD21: return pi->AllocScheduleTableCommandItemAssignNAD21(delay, s->name);
    case kDraftAssignNAD20: return pi->AllocScheduleTableCommandItemAssignNAD20(delay, v[0], v[1], v[2], v[3]);
    case kDraftCondChangeNAD:
      return pi->AllocScheduleTableCommandItemCondChangeNAD(delay, v[0], v[1], v[2], v[3], v[4], v[5]);
    case kDraftDataDump: {
      const PI_IntegerType data[5] = {v[0], v[1], v[2], v[3], v[4]};
      return pi->AllocScheduleTableCommandItemDataDump(delay, s->name, data);
    }
    case kDraftSaveConf: return pi->AllocScheduleTableCommandItemSaveConf(delay, s->name);
    case kDraftAssignFIDRange: return pi->AllocScheduleTableCommandItemAssignFIDRange(delay, s->name, v[0]);
    case kDraftAssignFIDRangePIDs: {
      const PI_IntegerType pids[4] = {v[1], v[2], v[3], v[4]};
      return pi->AllocScheduleTableCommandItemAssignFIDRange(delay, s->name, v[0], pids);
    }
    case kDraftFreeFormat: {
      const PI_IntegerType data[8] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
      return pi->AllocScheduleTableCommandItemFreeFormat(delay, data);
    }
    case kDraftAssignFID: return pi->AllocScheduleTableCommandItemAssignFID(delay, s->name, s->second_name);
    case kDraftUnassignFID: return pi->AllocScheduleTableCommandItemUnassignFID(delay, s->name, s->second_name);
    case kDraftPowerPulse:
      return pi->AllocScheduleTableCommandItemPowerPulse(delay, s->duration_kind, s->duration, s->wait);
  }
  return nullptr;
}
}  // namespace

// Every semantic rule runs only while evaluation is active: after the first syntax or fatal
// scanner error no builder is called.
#define EVAL if (!Evaluating()) {} else
}

%union {
  PI_IntegerType ival;
  LDFRealToken real;
  double dval;
  bool ok;
  PI_StringType* str;
  PI_StringListType* slist;
  PI_IntegerListType* ilist;
  PI_StringIntegerPairListType* plist;
  LDFInitValue init;
  LDFNamedInteger named;
  LDFNodeStatementList* stmts;
  LDFCompositeNodeList* comps;
  LDFCommandDraft* draft;
  PI_ScheduleTableCommandItemType* cmd;
  PI_ScheduleTableCommandListType* clist;
  PI_ScheduleTableFrameCommandInitItemType* init_item;
  PI_ScheduleTableFrameCommandInitItemListType* initlist;
  LDFPulse pulse;
  PI_PowerPulseWaitType wait;
  CLDFSignalEncodingEntry* entry;
  PI_SignalEncodingEntryListType* elist;
}

/* Token codes follow from this order: 258 to 320. */
%token T_SEMI T_EQ T_COMMA T_COLON T_CB_OPEN T_CB_CLOSE
%token <real> T_REAL
%token <ival> T_INTEGER
%token <str> T_CHAR_STRING T_IDENTIFIER T_VERSION_STRING
%token T_KBPS T_MS T_DELAY T_WAIT_NONE T_WAIT_OFF T_WAIT_ON T_TRANS_DEFAULT
%token T_LIN_DESCRIPTION_FILE T_LIN_PROTOCOL_VERSION T_LIN_LANGUAGE_VERSION T_LIN_SPEED T_CHANNEL_NAME
%token T_NODES T_MASTER T_SLAVES T_NODE_ATTRIBUTES T_LIN_PROTOCOL T_CONFIGURED_NAD T_INITIAL_NAD
%token T_PRODUCT_ID T_RESPONSE_ERROR T_FAULT_STATE_SIGNALS T_P2_MIN T_ST_MIN T_N_AS_TIMEOUT T_N_CR_TIMEOUT
%token T_CONFIGURABLE_FRAMES T_COMPOSITE T_CONFIGURATION T_SIGNALS T_DIAGNOSTIC_SIGNALS T_SIGNAL_GROUPS
%token T_FRAMES T_SPORADIC_FRAMES T_EVENT_TRIGGERED_FRAMES T_DIAGNOSTIC_FRAMES T_SCHEDULE_TABLES
%token T_ASSIGN_NAD T_CONDITIONAL_CHANGE_NAD T_DATA_DUMP T_SAVE_CONFIGURATION T_ASSIGN_FRAME_ID_RANGE
%token T_ASSIGN_FRAME_ID T_FREE_FORMAT T_UNASSIGN_FRAME_ID T_POWER_PULSE T_SIGNAL_ENCODING_TYPES
%token T_LOGICAL_VALUE T_PHYSICAL_VALUE T_BCD_VALUE T_ASCII_VALUE T_SIGNAL_REPRESENTATION

%type <ok> LIN_description_file_items LIN_description_file_item
%type <ok> LIN_protocol_version_def LIN_language_version_def LIN_speed_def Channel_name_def Node_def
%type <ok> Node_attributes_def Node_composition_def Signal_def Diagnostic_signal_def Signal_groups_def
%type <ok> Frame_def Sporadic_frame_def Event_triggered_frame_def Diag_frame_def Schedule_table_def
%type <ok> Signal_encoding_type_def Signal_representation_def Participating_node_def Master_node_def
%type <ok> Slaves_node_def configuration_def_list configuration_def signal_list signal
%type <ok> diagnostic_signal_list diagnostic_signal signal_group_list signal_group frame_list frame
%type <ok> sporadic_frame_list sporadic_frame event_triggered_frame_list event_triggered_frame
%type <ok> diagnostic_frame_list diagnostic_frame schedule_table_list schedule_table signal_encoding_list
%type <ok> signal_encoding signal_representation_list signal_representation
%type <ok> Node_attributes_def_items Node_attributes_def_item
%type <ival> integer supplier_id function_id variant frame_id frame_size min_val max_val
%type <ival> pDx pNAD pnewNAD pid pbyte pmask pinv pframe_index pframe_PID init_value_scalar
%type <dval> real_or_integer time_base jitter scale offset
%type <str> identifier published_by frame_name frame_publisher event_trig_frm_name collision_resolv
%type <str> configurable_frame_21 char_string version
%type <named> configurable_frame_20 frame_signal signal_group_name
%type <slist> identifier_list subscriber_list configurable_frame_21_list
%type <ilist> integer_list init_value_array
%type <plist> configurable_frame_20_list frame_signal_list signal_group_name_list
%type <init> init_value
%type <stmts> Node_attribute_list Node_attribute Node_attr_LIN_protocol Node_attr_configured_NAD
%type <stmts> Node_attr_initial_NAD Node_attr_product_id Node_attr_response_error
%type <stmts> Node_attr_fault_state_signals Node_attr_P2_min Node_attr_ST_min Node_attr_N_As_timeout
%type <stmts> Node_attr_N_Cr_timeout Node_attr_configurable_frames
%type <comps> composite_node_list composite_node
%type <draft> command
%type <cmd> schedule_table_command
%type <clist> schedule_table_command_list
%type <init_item> frame_command_init
%type <initlist> frame_command_init_list
%type <pulse> pPulse
%type <wait> power_pulse_wait_type
%type <entry> signal_encoding_entry encoding_entry_logical encoding_entry_physical encoding_entry_bcd
%type <entry> encoding_entry_ascii
%type <elist> signal_encoding_entry_list

%start LIN_description_file

%%

LIN_description_file
  : LIN_description_file_header LIN_description_file_items { EVAL PI()->SetParserOKFlag($2); }
  ;
LIN_description_file_header : T_LIN_DESCRIPTION_FILE T_SEMI ;
LIN_description_file_items
  : LIN_description_file_items LIN_description_file_item { $$ = $1 && $2; }
  | LIN_description_file_item { $$ = $1; }
  ;
LIN_description_file_item
  : LIN_protocol_version_def | LIN_language_version_def | LIN_speed_def | Channel_name_def | Node_def
  | Node_attributes_def | Node_composition_def | Signal_def | Diagnostic_signal_def | Signal_groups_def
  | Frame_def | Sporadic_frame_def | Event_triggered_frame_def | Diag_frame_def | Schedule_table_def
  | Signal_encoding_type_def | Signal_representation_def
  ;

integer_list
  : integer_list T_COMMA integer { $$ = nullptr; EVAL $$ = PI()->AppendIntegerListItem($1, $3); }
  | integer { $$ = nullptr; EVAL $$ = PI()->AllocIntegerList($1); }
  ;
integer : T_INTEGER { $$ = $1; } ;
real_or_integer
  : T_REAL { $$ = $1.value; }
  | T_INTEGER { $$ = static_cast<double>($1); }
  ;
identifier_list
  : identifier_list T_COMMA identifier { $$ = nullptr; EVAL $$ = PI()->AppendStringListItem($1, $3); }
  | identifier { $$ = nullptr; EVAL $$ = PI()->AllocStringList($1); }
  ;
identifier : T_IDENTIFIER { $$ = $1; } ;
char_string : T_CHAR_STRING { $$ = $1; } ;
version
  : T_CHAR_STRING { $$ = $1; }
  | T_VERSION_STRING { $$ = $1; }
  | T_REAL { $$ = $1.text; }
  ;

LIN_protocol_version_def
  : T_LIN_PROTOCOL_VERSION T_EQ version T_SEMI { $$ = false; EVAL $$ = PI()->SetProtocolVersion($3); }
  ;
LIN_language_version_def
  : T_LIN_LANGUAGE_VERSION T_EQ version T_SEMI { $$ = false; EVAL $$ = PI()->SetLanguageVersion($3); }
  ;
LIN_speed_def
  : T_LIN_SPEED T_EQ real_or_integer T_KBPS T_SEMI { $$ = false; EVAL $$ = PI()->SetLINSpeed($3); }
  ;
Channel_name_def
  : T_CHANNEL_NAME T_EQ char_string T_SEMI { $$ = false; EVAL $$ = PI()->SetChannelName($3); }
  ;

Node_def : T_NODES T_CB_OPEN Participating_node_def T_CB_CLOSE { $$ = $3; } ;
Participating_node_def
  : Master_node_def Slaves_node_def { $$ = $1 && $2; }
  | Slaves_node_def Master_node_def { $$ = $1 && $2; }
  ;
Master_node_def
  : T_MASTER T_COLON identifier T_COMMA time_base T_COMMA jitter T_SEMI
    { $$ = false; EVAL $$ = PI()->MasterNodeDef($3, $5, $7); }
  ;
time_base : real_or_integer T_MS { $$ = $1; } ;
jitter : real_or_integer T_MS { $$ = $1; } ;
Slaves_node_def
  : T_SLAVES T_COLON identifier_list T_SEMI { $$ = false; EVAL $$ = PI()->SlavesNodeDef($3); }
  ;

Node_attributes_def : T_NODE_ATTRIBUTES T_CB_OPEN Node_attributes_def_items T_CB_CLOSE { $$ = true; } ;
Node_attributes_def_items
  : Node_attributes_def_items Node_attributes_def_item { $$ = $1 && $2; }
  | Node_attributes_def_item { $$ = $1; }
  ;
Node_attributes_def_item
  : identifier T_CB_OPEN Node_attribute_list T_CB_CLOSE
    {
      $$ = false;
      EVAL {
        PI_NodeAttributeItemType* item = PI()->AllocNodeAttributeItem($1, $3->type);
        bool ok = true;
        for (const LDFNodeStatement& statement : $3->statements) ok = RunStatement(item, statement) && ok;
        $$ = ok;
      }
    }
  ;
Node_attribute_list
  : Node_attribute_list Node_attribute
    {
      $$ = $1;
      EVAL {
        $1->type = PI()->ComputeCommonAttributeType($1->type, $2->type);
        $1->statements.insert($1->statements.end(), $2->statements.begin(), $2->statements.end());
      }
    }
  | Node_attribute { $$ = $1; }
  ;
Node_attribute
  : Node_attr_LIN_protocol | Node_attr_configured_NAD | Node_attr_initial_NAD | Node_attr_product_id
  | Node_attr_response_error | Node_attr_fault_state_signals | Node_attr_P2_min | Node_attr_ST_min
  | Node_attr_N_As_timeout | Node_attr_N_Cr_timeout | Node_attr_configurable_frames
  ;
Node_attr_LIN_protocol
  : T_LIN_PROTOCOL T_EQ version T_SEMI
    { $$ = nullptr; EVAL { LDFNodeStatement s = Make(kStmtLINProtocol); s.text = $3; $$ = Statement(0, s); } }
  ;
Node_attr_configured_NAD
  : T_CONFIGURED_NAD T_EQ integer T_SEMI
    { $$ = nullptr; EVAL { LDFNodeStatement s = Make(kStmtConfiguredNAD); s.values[0] = $3; $$ = Statement(0, s); } }
  ;
Node_attr_initial_NAD
  : T_INITIAL_NAD T_EQ integer T_SEMI
    { $$ = nullptr; EVAL { LDFNodeStatement s = Make(kStmtInitialNAD); s.values[0] = $3; $$ = Statement(0, s); } }
  ;
Node_attr_product_id
  : T_PRODUCT_ID T_EQ supplier_id T_COMMA function_id T_COMMA variant T_SEMI
    {
      $$ = nullptr;
      EVAL {
        LDFNodeStatement s = Make(kStmtProductId);
        s.values[0] = $3; s.values[1] = $5; s.values[2] = $7;
        $$ = Statement(1, s);
      }
    }
  | T_PRODUCT_ID T_EQ supplier_id T_COMMA function_id T_SEMI
    {
      $$ = nullptr;
      EVAL {
        LDFNodeStatement s = Make(kStmtProductId);
        s.values[0] = $3; s.values[1] = $5; s.values[2] = 0;
        $$ = Statement(1, s);
      }
    }
  ;
supplier_id : integer { $$ = $1; } ;
function_id : integer { $$ = $1; } ;
variant : integer { $$ = $1; } ;
Node_attr_response_error
  : T_RESPONSE_ERROR T_EQ identifier T_SEMI
    { $$ = nullptr; EVAL { LDFNodeStatement s = Make(kStmtResponseError); s.text = $3; $$ = Statement(1, s); } }
  ;
Node_attr_fault_state_signals
  : T_FAULT_STATE_SIGNALS T_EQ identifier_list T_SEMI
    { $$ = nullptr; EVAL { LDFNodeStatement s = Make(kStmtFaultStateSignals); s.slist = $3; $$ = Statement(1, s); } }
  ;
Node_attr_P2_min
  : T_P2_MIN T_EQ real_or_integer T_MS T_SEMI
    { $$ = nullptr; EVAL { LDFNodeStatement s = Make(kStmtP2Min); s.real = $3; $$ = Statement(1, s); } }
  ;
Node_attr_ST_min
  : T_ST_MIN T_EQ real_or_integer T_MS T_SEMI
    { $$ = nullptr; EVAL { LDFNodeStatement s = Make(kStmtSTMin); s.real = $3; $$ = Statement(1, s); } }
  ;
Node_attr_N_As_timeout
  : T_N_AS_TIMEOUT T_EQ real_or_integer T_MS T_SEMI
    { $$ = nullptr; EVAL { LDFNodeStatement s = Make(kStmtNAsTimeout); s.real = $3; $$ = Statement(1, s); } }
  ;
Node_attr_N_Cr_timeout
  : T_N_CR_TIMEOUT T_EQ real_or_integer T_MS T_SEMI
    { $$ = nullptr; EVAL { LDFNodeStatement s = Make(kStmtNCrTimeout); s.real = $3; $$ = Statement(1, s); } }
  ;
Node_attr_configurable_frames
  : T_CONFIGURABLE_FRAMES T_CB_OPEN configurable_frame_20_list T_CB_CLOSE
    {
      $$ = nullptr;
      EVAL { LDFNodeStatement s = Make(kStmtConfigurableFrames20); s.plist = $3; $$ = Statement(2, s); }
    }
  | T_CONFIGURABLE_FRAMES T_CB_OPEN configurable_frame_21_list T_CB_CLOSE
    {
      $$ = nullptr;
      EVAL { LDFNodeStatement s = Make(kStmtConfigurableFrames21); s.slist = $3; $$ = Statement(3, s); }
    }
  ;
configurable_frame_20_list
  : configurable_frame_20_list configurable_frame_20
    { $$ = nullptr; EVAL $$ = PI()->AppendStringIntegerPairListItem($1, $2.name, $2.value); }
  | configurable_frame_20 { $$ = nullptr; EVAL $$ = PI()->AllocStringIntegerPairList($1.name, $1.value); }
  ;
configurable_frame_20 : identifier T_EQ integer T_SEMI { $$.name = $1; $$.value = $3; } ;
configurable_frame_21_list
  : configurable_frame_21_list configurable_frame_21 { $$ = nullptr; EVAL $$ = PI()->AppendStringListItem($1, $2); }
  | configurable_frame_21 { $$ = nullptr; EVAL $$ = PI()->AllocStringList($1); }
  ;
configurable_frame_21 : identifier T_SEMI { $$ = $1; } ;

Node_composition_def : T_COMPOSITE T_CB_OPEN configuration_def_list T_CB_CLOSE { $$ = $3; } ;
configuration_def_list
  : configuration_def_list configuration_def { $$ = $1 && $2; }
  | configuration_def { $$ = $1; }
  ;
configuration_def
  : T_CONFIGURATION identifier T_CB_OPEN composite_node_list T_CB_CLOSE
    {
      $$ = false;
      EVAL {
        PI_NodeConfigurationType configuration = PI()->AppendNodeConfiguration($2);
        bool ok = true;
        for (const auto& node : $4->nodes) ok = PI()->AppendCompositeNode(configuration, node.first, node.second) && ok;
        $$ = ok;
      }
    }
  ;
composite_node_list
  : composite_node_list composite_node
    { $$ = $1; EVAL $1->nodes.insert($1->nodes.end(), $2->nodes.begin(), $2->nodes.end()); }
  | composite_node { $$ = $1; }
  ;
composite_node
  : identifier T_CB_OPEN identifier_list T_CB_CLOSE
    { $$ = nullptr; EVAL { $$ = PI()->NewScratch<LDFCompositeNodeList>(); $$->nodes.emplace_back($1, $3); } }
  ;

Signal_def : T_SIGNALS T_CB_OPEN signal_list T_CB_CLOSE { $$ = $3; } ;
signal_list
  : signal_list signal { $$ = $1 && $2; }
  | signal { $$ = $1; }
  ;
signal
  : identifier T_COLON integer T_COMMA init_value T_COMMA published_by T_SEMI
    {
      $$ = false;
      EVAL $$ = PI()->AppendSignal($1, $3, $5.val_single, $5.val_list) &&
                PI()->AllocSignalPublisherSubscriberItem($1, $7, nullptr) != nullptr;
    }
  | identifier T_COLON integer T_COMMA init_value T_COMMA published_by T_COMMA subscriber_list T_SEMI
    {
      $$ = false;
      EVAL $$ = PI()->AppendSignal($1, $3, $5.val_single, $5.val_list) &&
                PI()->AllocSignalPublisherSubscriberItem($1, $7, $9) != nullptr;
    }
  ;
published_by : identifier { $$ = $1; } ;
subscriber_list : identifier_list { $$ = $1; } ;
init_value
  : init_value_scalar { $$.val_single = $1; $$.val_list = nullptr; }
  | init_value_array { $$.val_single = 0; $$.val_list = $1; }
  ;
init_value_scalar : integer { $$ = $1; } ;
init_value_array : T_CB_OPEN integer_list T_CB_CLOSE { $$ = $2; } ;
Diagnostic_signal_def : T_DIAGNOSTIC_SIGNALS T_CB_OPEN diagnostic_signal_list T_CB_CLOSE { $$ = $3; } ;
diagnostic_signal_list
  : diagnostic_signal_list diagnostic_signal { $$ = $1 && $2; }
  | diagnostic_signal { $$ = $1; }
  ;
diagnostic_signal
  : identifier T_COLON integer T_COMMA init_value T_SEMI
    { $$ = false; EVAL $$ = PI()->AppendDiagSignal($1, $3, $5.val_single, $5.val_list); }
  ;
Signal_groups_def : T_SIGNAL_GROUPS T_CB_OPEN signal_group_list T_CB_CLOSE { $$ = $3; } ;
signal_group_list
  : signal_group_list signal_group { $$ = $1 && $2; }
  | signal_group { $$ = $1; }
  ;
signal_group
  : identifier T_COLON integer T_CB_OPEN signal_group_name_list T_CB_CLOSE
    { $$ = false; EVAL $$ = PI()->AllocSignalGroupItem($1, $3, $5) != nullptr; }
  ;
signal_group_name_list
  : signal_group_name_list signal_group_name
    { $$ = nullptr; EVAL $$ = PI()->AppendStringIntegerPairListItem($1, $2.name, $2.value); }
  | signal_group_name { $$ = nullptr; EVAL $$ = PI()->AllocStringIntegerPairList($1.name, $1.value); }
  ;
signal_group_name : identifier T_COMMA integer T_SEMI { $$.name = $1; $$.value = $3; } ;

Frame_def : T_FRAMES T_CB_OPEN frame_list T_CB_CLOSE { $$ = $3; } ;
frame_list
  : frame_list frame { $$ = $1 && $2; }
  | frame { $$ = $1; }
  ;
frame
  : frame_name T_COLON frame_id T_COMMA frame_publisher T_COMMA frame_size T_CB_OPEN frame_signal_list T_CB_CLOSE
    { $$ = false; EVAL $$ = PI()->AllocFrameItem($1, $3, $5, $7, $9) != nullptr; }
  ;
frame_name : identifier { $$ = $1; } ;
frame_id : integer { $$ = $1; } ;
frame_publisher : identifier { $$ = $1; } ;
frame_size : integer { $$ = $1; } ;
frame_signal_list
  : frame_signal_list frame_signal
    { $$ = nullptr; EVAL $$ = PI()->AppendStringIntegerPairListItem($1, $2.name, $2.value); }
  | frame_signal { $$ = nullptr; EVAL $$ = PI()->AllocStringIntegerPairList($1.name, $1.value); }
  ;
frame_signal : identifier T_COMMA integer T_SEMI { $$.name = $1; $$.value = $3; } ;
Sporadic_frame_def : T_SPORADIC_FRAMES T_CB_OPEN sporadic_frame_list T_CB_CLOSE { $$ = $3; } ;
sporadic_frame_list
  : sporadic_frame_list sporadic_frame { $$ = $1 && $2; }
  | sporadic_frame { $$ = $1; }
  ;
sporadic_frame
  : identifier T_COLON identifier_list T_SEMI
    { $$ = false; EVAL $$ = PI()->AllocSporadicFrameItem($1, $3) != nullptr; }
  ;
Event_triggered_frame_def
  : T_EVENT_TRIGGERED_FRAMES T_CB_OPEN event_triggered_frame_list T_CB_CLOSE { $$ = $3; }
  ;
event_triggered_frame_list
  : event_triggered_frame_list event_triggered_frame { $$ = $1 && $2; }
  | event_triggered_frame { $$ = $1; }
  ;
event_triggered_frame
  : event_trig_frm_name T_COLON collision_resolv T_COMMA frame_id T_COMMA identifier_list T_SEMI
    { $$ = false; EVAL $$ = PI()->AllocEvTrigFrameItem($1, $3, $5, $7) != nullptr; }
  ;
event_trig_frm_name : identifier { $$ = $1; } ;
collision_resolv : identifier { $$ = $1; } ;
Diag_frame_def : T_DIAGNOSTIC_FRAMES T_CB_OPEN diagnostic_frame_list T_CB_CLOSE { $$ = $3; } ;
diagnostic_frame_list
  : diagnostic_frame_list diagnostic_frame { $$ = $1 && $2; }
  | diagnostic_frame { $$ = $1; }
  ;
diagnostic_frame
  : identifier T_COLON integer T_CB_OPEN frame_signal_list T_CB_CLOSE
    { $$ = false; EVAL $$ = PI()->AllocDiagFrameItem($1, $3, $5) != nullptr; }
  ;

Schedule_table_def : T_SCHEDULE_TABLES T_CB_OPEN schedule_table_list T_CB_CLOSE { $$ = $3; } ;
schedule_table_list
  : schedule_table_list schedule_table { $$ = $1 && $2; }
  | schedule_table { $$ = $1; }
  ;
schedule_table
  : identifier T_CB_OPEN schedule_table_command_list T_CB_CLOSE
    { $$ = false; EVAL $$ = PI()->AllocScheduleTableItem($1, $3) != nullptr; }
  ;
schedule_table_command_list
  : schedule_table_command_list schedule_table_command
    { $$ = nullptr; EVAL $$ = PI()->AppendScheduleTableCommandItem($1, $2); }
  | schedule_table_command { $$ = nullptr; EVAL $$ = PI()->AllocScheduleTableCommandList($1); }
  ;
schedule_table_command
  : command T_DELAY real_or_integer T_MS T_SEMI { $$ = nullptr; EVAL $$ = MakeCommand($1, $3); }
  ;
command
  : identifier { $$ = nullptr; EVAL { $$ = Draft(kDraftFrame); $$->name = $1; } }
  | identifier T_CB_OPEN frame_command_init_list T_CB_CLOSE
    { $$ = nullptr; EVAL { $$ = Draft(kDraftFrameWithInits); $$->name = $1; $$->inits = $3; } }
  | T_ASSIGN_NAD T_CB_OPEN identifier T_CB_CLOSE
    { $$ = nullptr; EVAL { $$ = Draft(kDraftAssignNAD21); $$->name = $3; } }
  | T_ASSIGN_NAD T_CB_OPEN pNAD T_COMMA pNAD T_COMMA supplier_id T_COMMA function_id T_CB_CLOSE
    {
      $$ = nullptr;
      EVAL {
        $$ = Draft(kDraftAssignNAD20);
        $$->values[0] = $3; $$->values[1] = $5; $$->values[2] = $7; $$->values[3] = $9;
      }
    }
  | T_CONDITIONAL_CHANGE_NAD T_CB_OPEN pNAD T_COMMA pid T_COMMA pbyte T_COMMA pmask T_COMMA pinv T_COMMA pnewNAD T_CB_CLOSE
    {
      $$ = nullptr;
      EVAL {
        $$ = Draft(kDraftCondChangeNAD);
        $$->values[0] = $3; $$->values[1] = $5; $$->values[2] = $7;
        $$->values[3] = $9; $$->values[4] = $11; $$->values[5] = $13;
      }
    }
  | T_DATA_DUMP T_CB_OPEN identifier T_COMMA pDx T_COMMA pDx T_COMMA pDx T_COMMA pDx T_COMMA pDx T_CB_CLOSE
    {
      $$ = nullptr;
      EVAL {
        $$ = Draft(kDraftDataDump);
        $$->name = $3;
        $$->values[0] = $5; $$->values[1] = $7; $$->values[2] = $9; $$->values[3] = $11; $$->values[4] = $13;
      }
    }
  | T_SAVE_CONFIGURATION T_CB_OPEN identifier T_CB_CLOSE
    { $$ = nullptr; EVAL { $$ = Draft(kDraftSaveConf); $$->name = $3; } }
  | T_ASSIGN_FRAME_ID_RANGE T_CB_OPEN identifier T_COMMA pframe_index T_CB_CLOSE
    { $$ = nullptr; EVAL { $$ = Draft(kDraftAssignFIDRange); $$->name = $3; $$->values[0] = $5; } }
  | T_ASSIGN_FRAME_ID_RANGE T_CB_OPEN identifier T_COMMA pframe_index T_COMMA pframe_PID T_COMMA pframe_PID
    T_COMMA pframe_PID T_COMMA pframe_PID T_CB_CLOSE
    {
      $$ = nullptr;
      EVAL {
        $$ = Draft(kDraftAssignFIDRangePIDs);
        $$->name = $3;
        $$->values[0] = $5; $$->values[1] = $7; $$->values[2] = $9; $$->values[3] = $11; $$->values[4] = $13;
      }
    }
  | T_FREE_FORMAT T_CB_OPEN pDx T_COMMA pDx T_COMMA pDx T_COMMA pDx T_COMMA pDx T_COMMA pDx T_COMMA pDx T_COMMA pDx
    T_CB_CLOSE
    {
      $$ = nullptr;
      EVAL {
        $$ = Draft(kDraftFreeFormat);
        const PI_IntegerType data[8] = {$3, $5, $7, $9, $11, $13, $15, $17};
        std::memcpy($$->values, data, sizeof data);
      }
    }
  | T_ASSIGN_FRAME_ID T_CB_OPEN identifier T_COMMA identifier T_CB_CLOSE
    { $$ = nullptr; EVAL { $$ = Draft(kDraftAssignFID); $$->name = $3; $$->second_name = $5; } }
  | T_UNASSIGN_FRAME_ID T_CB_OPEN identifier T_COMMA identifier T_CB_CLOSE
    { $$ = nullptr; EVAL { $$ = Draft(kDraftUnassignFID); $$->name = $3; $$->second_name = $5; } }
  | T_POWER_PULSE T_CB_OPEN pPulse T_COMMA power_pulse_wait_type T_CB_CLOSE
    {
      $$ = nullptr;
      EVAL {
        $$ = Draft(kDraftPowerPulse);
        $$->duration_kind = $3.type; $$->duration = $3.value; $$->wait = $5;
      }
    }
  ;
frame_command_init
  : identifier T_EQ init_value
    { $$ = nullptr; EVAL $$ = PI()->AllocScheduleTableFrameCommandInitItem($1, $3.val_single, $3.val_list); }
  ;
frame_command_init_list
  : frame_command_init_list T_COMMA frame_command_init
    { $$ = nullptr; EVAL $$ = PI()->AppendScheduleTableFrameCommandInitItem($1, $3); }
  | frame_command_init { $$ = nullptr; EVAL $$ = PI()->AllocScheduleTableFrameCommandInitList($1); }
  ;
pPulse
  : real_or_integer T_MS { $$.value = $1; $$.type = 0; }
  | T_TRANS_DEFAULT { $$.value = 0.0; $$.type = 1; }
  ;
power_pulse_wait_type
  : T_WAIT_NONE { $$ = 0; }
  | T_WAIT_OFF { $$ = 1; }
  | T_WAIT_ON { $$ = 2; }
  ;
pDx : integer { $$ = $1; } ;
pNAD : integer { $$ = $1; } ;
pnewNAD : integer { $$ = $1; } ;
pid : integer { $$ = $1; } ;
pbyte : integer { $$ = $1; } ;
pmask : integer { $$ = $1; } ;
pinv : integer { $$ = $1; } ;
pframe_index : integer { $$ = $1; } ;
pframe_PID : integer { $$ = $1; } ;

Signal_encoding_type_def : T_SIGNAL_ENCODING_TYPES T_CB_OPEN signal_encoding_list T_CB_CLOSE { $$ = $3; } ;
signal_encoding_list
  : signal_encoding_list signal_encoding { $$ = $1 && $2; }
  | signal_encoding { $$ = $1; }
  ;
signal_encoding
  : identifier T_CB_OPEN signal_encoding_entry_list T_CB_CLOSE
    { $$ = false; EVAL $$ = PI()->AllocSignalEncoding($1, $3) != nullptr; }
  ;
signal_encoding_entry_list
  : signal_encoding_entry_list signal_encoding_entry
    { $$ = nullptr; EVAL $$ = PI()->AppendSignalEncodingEntry($1, $2); }
  | signal_encoding_entry { $$ = nullptr; EVAL $$ = PI()->AllocSignalEncodingEntryList($1); }
  ;
signal_encoding_entry
  : encoding_entry_logical | encoding_entry_physical | encoding_entry_bcd | encoding_entry_ascii
  ;
encoding_entry_logical
  : T_LOGICAL_VALUE T_COMMA integer T_SEMI { $$ = nullptr; EVAL $$ = PI()->AllocSignalEncodingEntry($3, nullptr); }
  | T_LOGICAL_VALUE T_COMMA integer T_COMMA char_string T_SEMI
    { $$ = nullptr; EVAL $$ = PI()->AllocSignalEncodingEntry($3, $5); }
  ;
encoding_entry_physical
  : T_PHYSICAL_VALUE T_COMMA min_val T_COMMA max_val T_COMMA scale T_COMMA offset T_SEMI
    { $$ = nullptr; EVAL $$ = PI()->AllocSignalEncodingEntry($3, $5, $7, $9, nullptr); }
  | T_PHYSICAL_VALUE T_COMMA min_val T_COMMA max_val T_COMMA scale T_COMMA offset T_COMMA char_string T_SEMI
    { $$ = nullptr; EVAL $$ = PI()->AllocSignalEncodingEntry($3, $5, $7, $9, $11); }
  ;
min_val : integer { $$ = $1; } ;
max_val : integer { $$ = $1; } ;
scale : real_or_integer { $$ = $1; } ;
offset : real_or_integer { $$ = $1; } ;
encoding_entry_bcd : T_BCD_VALUE T_SEMI { $$ = nullptr; EVAL $$ = PI()->AllocSignalEncodingEntryBCD(); } ;
encoding_entry_ascii : T_ASCII_VALUE T_SEMI { $$ = nullptr; EVAL $$ = PI()->AllocSignalEncodingEntryASCII(); } ;
Signal_representation_def
  : T_SIGNAL_REPRESENTATION T_CB_OPEN signal_representation_list T_CB_CLOSE { $$ = $3; }
  ;
signal_representation_list
  : signal_representation_list signal_representation { $$ = $1 && $2; }
  | signal_representation { $$ = $1; }
  ;
signal_representation
  : identifier T_COLON identifier_list T_SEMI
    { $$ = false; EVAL $$ = PI()->AllocSignalRepresentationItem($1, $3) != nullptr; }
  ;

%%

int ldflex() { return ScanLDFToken(); }

void ldferror(const char* message) {
  // A fatal scanner error has reported itself and ended the input; what the parser makes of the
  // cut input is no second report.
  if (LDFScannerFailed()) return;
  if (PI() != nullptr) PI()->SyntaxError(message);
}

// Input cut short by a fatal scanner error is never accepted, even where it happens to end a
// complete file: the parse is over with the scanner's report.
int ParseLDF() {
  const int result = ldfparse();
  return result == 0 && LDFScannerFailed() ? 1 : result;
}
