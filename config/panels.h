// The six panels of zkfig, in the order in which they are shown: title,
// prompt and help lines, and the forms of fields over record members.
// Rows and columns are those of the panel window's interior (screen row 5,
// column 6 is 0,0). Texts are exact, blanks included.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "config/config_record.h"
#include "platform/kit/form.h"

namespace config {

// Fixed text that draw_panel writes in the prompt colour at this row and column of the panel
// interior.
struct PanelLine {
  std::uint8_t row;
  std::uint8_t col;
  std::string_view text;
};

// Ties a screen position to a record member; the template's length sets the input width, which
// fields_fit_members checks against the member's text length.
struct PanelField {
  std::uint8_t row;
  std::uint8_t col;
  Member member;
  // One character per position: '*' any printable, '%' a digit, 'Y' Y or N.
  std::string_view templ;
  // The data uses upper for Y/N answers, profile names and the base address, and none for digits,
  // names and the access code.
  kit::Conversion conversion;
};

// edit_panels runs first_form and then, only when second_form is not empty, runs set_port_defaults
// followed by second_form.
struct Panel {
  std::string_view title;
  std::span<const PanelLine> lines;
  std::span<const PanelField> first_form;
  std::span<const PanelField> second_form;  // empty on all but the first panel
};

namespace panel_data {

using kit::Conversion;

// Templates of 35, 20, 15, 10 and 4 printable positions.
constexpr std::string_view any35 = "***********************************";
constexpr std::string_view any20 = "********************";
constexpr std::string_view any15 = "***************";
constexpr std::string_view any10 = "**********";
constexpr std::string_view any4 = "****";
constexpr std::string_view digit1 = "%";
constexpr std::string_view digit3 = "%%%";
// A single position that takes Y or N.
constexpr std::string_view yes_no = "Y";

inline constexpr std::array<PanelLine, 11> general_lines{{
    {1, 6, "Name of your BBS: "},
    {3, 1, "Your First Name:                   Your Last Name:"},
    {5, 3, "Enable Duplicate Number Checking (Y/N): "},
    {7, 3, "Comport for this node:     Base I/O Address:        IRQ:   "},
    {9, 10, "What is the name of YOUR Security Profile: "},
    {11, 1, "        ENTRY PROFILE               UPGRADE PROFILE     NEW TIME"},
    {12, 1, "Entry Level #1:             Upgrade Level #1:            Time:"},
    {13, 1, "Entry Level #2:             Upgrade Level #2:            Time:"},
    {14, 1, "Entry Level #3:             Upgrade Level #3:            Time:"},
    {15, 1, "Entry Level #4:             Upgrade Level #4:            Time:"},
    {16, 1, "Entry Level #5              Upgrade Level #5:            Time:"},
}};

// This form ends at com_port so the port is known before set_port_defaults fills the second form's
// first two fields.
inline constexpr std::array<PanelField, 5> general_first_form{{
    {1, 24, Member::bbs_name, any35, Conversion::none},
    {3, 18, Member::first_name, any15, Conversion::none},
    {3, 52, Member::last_name, any15, Conversion::none},
    {5, 43, Member::dup_number_check, yes_no, Conversion::upper},
    {7, 26, Member::com_port, digit1, Conversion::none},
}};

// Where set_port_defaults shows the base address and IRQ it sets.
inline constexpr PanelField base_io_field{7, 48, Member::base_io_address, any4, Conversion::upper};
// Takes a single digit.
inline constexpr PanelField irq_field{7, 60, Member::irq, digit1, Conversion::none};

// For n from 1 to 5 the row is 11+n, which is rows 12 to 16, matching the "Level #n" lines; which
// must be 0, 1 or 2. For example, level_field(3, 2) gives row 14, column 64, new_time(3), three
// digits, no conversion.
constexpr PanelField level_field(int n, int which) {
  // Entry, upgrade and time columns; each sits past its prompt, and 64 plus 3 digits ends at 67.
  constexpr std::uint8_t columns[3] = {17, 47, 64};
  const Member m = which == 0 ? entry_profile(n) : which == 1 ? upgrade_profile(n) : new_time(n);
  return {static_cast<std::uint8_t>(11 + n), columns[which], m, which == 2 ? digit3 : any10,
          which == 2 ? Conversion::none : Conversion::upper};
}

// The order of the entries is the field order in the form: base address, IRQ, security profile,
// then each level row as entry, upgrade, time (3 + 5×3 = 18).
inline constexpr std::array<PanelField, 18> general_second_form{{
    base_io_field,
    irq_field,
    {9, 53, Member::security_profile, any10, Conversion::upper},
    level_field(1, 0), level_field(1, 1), level_field(1, 2),
    level_field(2, 0), level_field(2, 1), level_field(2, 2),
    level_field(3, 0), level_field(3, 1), level_field(3, 2),
    level_field(4, 0), level_field(4, 1), level_field(4, 2),
    level_field(5, 0), level_field(5, 1), level_field(5, 2),
}};

inline constexpr std::array<PanelLine, 13> long_distance_lines{{
    {1, 1, "    Enable Long Distance Calling (Y/N): "},
    {3, 1, "Long Distance numbers are NORMALLY dialed by Zendak by prefixing"},
    {4, 1, "a 1- to the number and then dialing it.  For example, a normal"},
    {5, 1, "Long Distance number would be dialed as 1-XXX-XXX-XXXX"},
    {6, 1, "Some special Long Distance carriers and services require a special"},
    {7, 1, "prefix in front of the number instead of a 1-.  If you subscribe"},
    {8, 1, "to one of those services, then place your ACCESS CODE in the field"},
    {9, 1, "below. This should include any dialing DELAY characters (commas)"},
    {10, 1, "to allow the service to be accessed. Example: 578016,,,"},
    {12, 1, "If you DO NOT SUBSCRIBE to one of these services then USE THE"},
    {13, 1, "DEFAULT of 1- in this field."},
    {15, 1, "Enter ACCESS CODE required for LD Service: "},
    {16, 1, "Do you also want this code prefixed to LOCAL numbers (Y/N): "},
}};

// Each field starts just after its prompt: the first prompt is 40 characters from column 1, so its
// field is at column 41, and the access-code prompt is 43, so that field is at 44.
inline constexpr std::array<PanelField, 3> long_distance_form{{
    {1, 41, Member::ld_enabled, yes_no, Conversion::upper},
    {15, 44, Member::ld_access_code, any20, Conversion::none},
    {16, 61, Member::ld_code_on_local, yes_no, Conversion::upper},
}};

inline constexpr std::array<PanelLine, 12> metro_lines{{
    {1, 1, "Numbers in the ZONENUM0.1 file  are  NORMALLY dialed like local"},
    {2, 1, "numbers after stripping the AREA CODE out. If you wish to have"},
    {3, 1, "the LD access code entered in PANEL #1 PREFIXED to the numbers"},
    {4, 1, "in the ZONENUM0.1 file  before  dialing then answer 'Y' to the"},
    {5, 1, "prompt below, otherwise answer 'N'. Normally this should be 'N'"},
    {7, 1, "If you answer 'Y' to prompt , the Long distance Access Code will"},
    {8, 1, "be PREFIXED to the number, if you answer 'N' then NOTHING will be"},
    {9, 1, "prefixed to the number.  In both cases, the AREA CODE is stripped"},
    {10, 1, "out of the number."},
    {12, 1, "   Example WITH LD ACCESS CODE: 1234,,,XXX-XXXX"},
    {13, 1, "Example WITHOUT LD ACCESS CODE: XXX-XXXX [DEFAULT]"},
    {15, 1, "  PREFIX ACCESS CODE to ZONENUM0.1 numbers (Y/N): "},
}};

// The 50-character prompt at column 1 puts the field at column 51.
inline constexpr std::array<PanelField, 1> metro_form{{
    {15, 51, Member::zonenum0_prefix, yes_no, Conversion::upper},
}};

inline constexpr std::array<PanelLine, 13> zone_lines{{
    {1, 1, "Numbers in the ZONENUM1.1 file  are  NORMALLY dialed like Long"},
    {2, 1, "Distance numbers after stripping the AREA CODE out and placing"},
    {3, 1, "an LD Access Code in front of the number. Example 1-XXX-XXXX"},
    {4, 1, "If you wish to have the LD ACCESS CODE in Panel #1 PREFIXED"},
    {5, 1, "to the numbers in the ZONENUM1.1 file  before  dialing then answer"},
    {6, 1, "'Y' to the prompt below, otherwise answer 'N'. NORMALLY 'Y'"},
    {8, 1, "If you answer 'Y' to prompt below, Long Distance Access Code will"},
    {9, 1, "be PREFIXED to the number, if you answer 'N' then NOTHING will be"},
    {10, 1, "prefixed to the number.  In both cases, the AREA CODE is stripped"},
    {11, 1, "out of the number."},
    {13, 1, "   Example WITH LD ACCESS CODE: 1-XXX-XXXX  [DEFAULT]"},
    {14, 1, "Example WITHOUT LD ACCESS CODE: XXX-XXXX"},
    {16, 1, "  PREFIX ACCESS CODE to ZONENUM1.1 numbers (Y/N): "},
}};

// The prompt has the same length as the metro one, so the field is again at column 51, one row
// lower.
inline constexpr std::array<PanelField, 1> zone_form{{
    {16, 51, Member::zonenum1_prefix, yes_no, Conversion::upper},
}};

inline constexpr std::array<PanelLine, 13> regional_lines{{
    {1, 1, "Numbers in the REGION.1 file  are  NORMALLY dialed like Long"},
    {2, 1, "Distance numbers, ie: 1-XXX-XXX-XXXX BUT are considered to be"},
    {3, 1, "LOCAL CALLS. Optionally the user can remain ON-LINE after "},
    {4, 1, "verification."},
    {5, 1, "If you wish to have the LD ACCESS CODE entered in Panel #1"},
    {6, 1, "prefixed to numbers in REGION.1 answer 'Y' to  the  prompt below"},
    {7, 1, "otherwise answer 'N' and NOTHING will be prefixed to the number"},
    {8, 1, "In BOTH  cases, the area code REMAINS in the number, it is NOT"},
    {9, 1, "stripped out of the number. Normally this field should be 'Y'"},
    {11, 1, "   Example WITH LD ACCESS CODE: 1-XXX-XXX-XXXX  [DEFAULT]"},
    {12, 1, "Example WITHOUT LD ACCESS CODE: XXX-XXX-XXXX"},
    {14, 1, "  PREFIX ACCESS CODE to REGION.1 numbers (Y/N): "},
    {15, 1, "DROP CONNECTION after Verification from THIS file (Y/N): "},
}};

// The shorter file name makes the first prompt 48 characters, so the field is at column 49.
inline constexpr std::array<PanelField, 2> regional_form{{
    {14, 49, Member::region_prefix, yes_no, Conversion::upper},
    {15, 58, Member::region_drop_connection, yes_no, Conversion::upper},
}};

inline constexpr std::array<PanelLine, 11> global_lines{{
    {1, 1, "Disconnect after a LOCAL call (Y/N): "},
    {2, 1, "Turn ON Modem Speaker during Callback (Y/N): "},
    {4, 1, "If you have DISABLED Long Distance Callbacks the fields below tell"},
    {5, 1, "Zendak how to handle Long Distance Callers.  If you enter the word"},
    {6, 1, "SAME in the field below, the  caller will be returned to  Wildcat!"},
    {7, 1, "with the same PROFILE with which they entered Zendak.  Any other"},
    {8, 1, "entry in this field is the PROFILE the Long Distance caller will"},
    {9, 1, "be given when they are returned to the BBS.  The time field is the"},
    {10, 1, "time the user will be given when returned to the BBS."},
    {12, 1, "Name of PROFILE to give LD Caller if LD Disabled:"},
    {13, 1, "           TIME to give LD Caller if LD Disabled:"},
}};

// The 37-character first prompt puts its field at column 38.
inline constexpr std::array<PanelField, 4> global_form{{
    {1, 38, Member::disconnect_after_local, yes_no, Conversion::upper},
    {2, 46, Member::modem_speaker, yes_no, Conversion::upper},
    {12, 51, Member::ld_disabled_profile, any10, Conversion::upper},
    {13, 51, Member::ld_disabled_time, digit3, Conversion::none},
}};

}  // namespace panel_data

// The order here is the order in which the panels are shown and edited; only the first has a
// second form.
inline constexpr std::array<Panel, 6> panels{{
    {"[ General Configuration ]", panel_data::general_lines, panel_data::general_first_form,
     panel_data::general_second_form},
    {"[ Long Distance Parameters ]", panel_data::long_distance_lines,
     panel_data::long_distance_form, {}},
    {"[ Metro Number Dialing Parameters ]", panel_data::metro_lines, panel_data::metro_form, {}},
    {"[ Zone Number Dialing Parameters ]", panel_data::zone_lines, panel_data::zone_form, {}},
    {"[ Regional Number Dialing Parameters ]", panel_data::regional_lines,
     panel_data::regional_form, {}},
    {"[ Global Parameters ]", panel_data::global_lines, panel_data::global_form, {}},
}};

// Every field is as wide as its member's text.
constexpr bool fields_fit_members() {
  for (const Panel& p : panels) {
    // An empty second_form adds no fields to the check.
    for (auto form : {p.first_form, p.second_form}) {
      for (const PanelField& f : form) {
        if (f.templ.size() != slot_of(f.member).text_length) return false;
        // Fields must end by column 68 and lie no lower than row 16 of the interior; bbs_name at
        // column 24 with 35 positions ends at 59.
        if (f.col + f.templ.size() > 68 || f.row > 16) return false;
      }
    }
  }
  return true;
}
// A field that is too wide, too narrow or off the panel stops the build instead of showing up at
// run time.
static_assert(fields_fit_members());

}  // namespace config
