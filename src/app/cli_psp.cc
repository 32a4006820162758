// tavros-cli compose: the product selection page driven from the command line, one choice per
// operand, with plain slot controls standing in for the window's.

#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/cli_internal.h"
#include "app/cli_session.h"
#include "codes/code_strings.h"
#include "codes/psp_slots.h"
#include "codes/selection_structure.h"
#include "datamodule/data_module.h"
#include "datamodule/psp_page.h"
#include "platform/text/strings.h"
#include "services/kvt_error.h"
#include "services/options.h"
#include "services/runtime.h"
#include "services/scripted_ports.h"
#include "services/startup.h"

namespace app::detail {
namespace {

// The page index the scripted host reports as active while Compose opens the series through
// CliSeriesSession.
constexpr int kPreviewPage = 3;
// Check item j of a multiple-selection position is named kFlagSigns[j] when listed and found by it
// when chosen. For example, flag '4' from MulSignToBases finds index 2, the third check item.
constexpr std::string_view kFlagSigns = "1248G";

// One parsed operand: a position from 1 to 16 and a single upper-case sign.
struct Choice {
  int position = 0;
  std::string sign;
};

// Splits the operand at its first '=': the part before must be one or two digits with a value from
// 1 to 16, and the rest is upper-cased and must be exactly one character. For example, "5=a" gives
// {5, "A"}, while "5=" and "17=A" are refused. The two-digit limit and the short-circuit order
// mean std::stoi only ever sees digits. Positions 1 and 2 pass here and are refused later by
// Apply.
Choice ParseChoice(const std::string& operand) {
  const std::size_t eq = operand.find('=');
  const std::string pos = operand.substr(0, eq);
  const bool digits =
      !pos.empty() && pos.size() <= 2 && pos.find_first_not_of("0123456789") == std::string::npos;
  if (eq == std::string::npos || !digits || std::stoi(pos) < 1 || std::stoi(pos) > 16)
    throw CliFailure{"'" + operand + "' is no choice: write POS=SIGN with POS 3 to 16, e.g. 5=A"};
  Choice choice{std::stoi(pos), text::UpperCase(operand.substr(eq + 1))};
  if (choice.sign.size() != 1)
    throw CliFailure{"'" + operand + "': the sign must be one character"};
  return choice;
}

// Lists what position k offers, comma-separated, for the listing and for error messages. Check
// items are named by their kFlagSigns letter and combo items by their own sign, and any
// unavailable entry gets a suffix, e.g. 1 "A", 2 "B" (unavailable).
std::string Offers(const codes::PspPlainSlots& slots, int k, char kind) {
  std::string text;
  if (kind == 'M') {
    const auto& items = slots.At(k).checkItems;
    for (std::size_t j = 0; j < items.size(); ++j) {
      text += std::string(text.empty() ? "" : ", ") + kFlagSigns[j] + " \"" + items[j].text + '"';
      if (items[j].unavailable) text += " (unavailable)";
    }
    return text;
  }
  for (const codes::PspComboItem& item : slots.At(k).comboItems) {
    text += std::string(text.empty() ? "" : ", ") + item.sign + " \"" + item.text + '"';
    if (item.unavailable) text += " (unavailable)";
  }
  return text;
}

// Sets the plain slots the way the window's controls would, then sends the page one
// selection-changed command for position k so the page reacts to the new state. Kind 'M' goes
// through the check list and every other kind through the combo.
void Apply(datamodule::ProductSelectionPage& page, codes::PspPlainSlots& slots,
           const Choice& choice) {
  const int k = choice.position;
  // A kind of '\0' marks a position the series does not use.
  const char kind = page.PosKind(k);
  if (k <= 2)
    throw CliFailure{"position " + std::to_string(k) +
                     " holds the series code and cannot be chosen"};
  // The k > Positions() test covers series shorter than 16 positions.
  if (kind == '\0' || k > page.Positions())
    throw CliFailure{"position " + std::to_string(k) + " is not used by series " +
                     page.SeriesCode()};
  const char sign = choice.sign.front();
  if (kind == 'M') {
    std::string bases;
    try {
      bases = codes::MulSignToBases(sign);
    } catch (const services::KvtError&) {
      throw CliFailure{"position " + std::to_string(k) + ": '" + choice.sign +
                       "' is no multiple-selection sign"};
    }
    const auto& items = slots.At(k).checkItems;
    // Every item is unchecked first, so the sign's flags become the only checked ones rather than
    // being added to earlier checks.
    for (std::size_t j = 0; j < items.size(); ++j) slots.Check(k, static_cast<int>(j), false);
    for (char flag : bases) {
      const std::size_t j = kFlagSigns.find(flag);
      // A flag missing from kFlagSigns makes find return npos, which is never below items.size(),
      // so it gets the same "does not offer" error.
      if (j >= items.size() || items[j].unavailable)
        throw CliFailure{"position " + std::to_string(k) + " does not offer the flag " +
                         std::string(1, flag) + " (offers: " + Offers(slots, k, kind) + ")"};
      slots.Check(k, static_cast<int>(j), true);
    }
    // The command is sent once, after all checks are set, so the page sees the final set of flags.
    page.KVTPageCommand(datamodule::PspSender::kCheckList, datamodule::kPspSelectionChanged, k);
    return;
  }
  int index = -1;
  // A '?' sign skips the search and hands index -1 to slots.Choose.
  if (sign != '?') {
    const auto& items = slots.At(k).comboItems;
    // An entry the page marks unavailable can still be chosen, as in the window's combo box;
    // one that is not is preferred.
    for (std::size_t j = 0; j < items.size(); ++j) {
      if (items[j].selIndex < 0 || items[j].sign != sign) continue;
      // The first match wins unless it is unavailable and a later match is available. For example,
      // A(unavailable), A(available) picks the second entry, while A(available), A(unavailable)
      // keeps the first.
      if (index < 0 ||
          (items[static_cast<std::size_t>(index)].unavailable && !items[j].unavailable))
        index = static_cast<int>(j);
    }
    if (index < 0)
      throw CliFailure{"position " + std::to_string(k) + " does not offer '" + choice.sign +
                       "' (offers: " + Offers(slots, k, kind) + ")"};
  }
  slots.Choose(k, index);
  page.KVTPageCommand(datamodule::PspSender::kCombo, datamodule::kPspSelectionChanged, k);
}

// Prints the series header, then one line per used position, then the page's valid items. The
// chosen character of position k is character k-1 of the product code, so position 5 shows
// ProductCode()[4].
void PrintPage(const datamodule::ProductSelectionPage& page, const codes::PspPlainSlots& slots,
               std::ostream& out) {
  out << "series " << page.SeriesCode() << ", " << page.Positions() << " positions\n"
      << "product code " << page.ProductCode() << ", class "
      << codes::PspClassLetter(page.ProductClass()) << '\n'
      << "positions (position, kind, class, caption: chosen; offers):\n";
  for (int k = 1; k <= page.Positions(); ++k) {
    const char kind = page.PosKind(k);
    if (kind == '\0') continue;
    const codes::PspPlainSlots::Slot& slot = slots.At(k);
    out << "  " << k << ' ' << kind << ' ' << (slot.classLetter.empty() ? "-" : slot.classLetter)
        << ' ' << slot.caption << ": " << page.ProductCode()[static_cast<std::size_t>(k - 1)];
    if (kind != 'M' && !page.ChosenText(k).empty()) out << " \"" << page.ChosenText(k) << '"';
    out << "; offers " << Offers(slots, k, kind) << '\n';
  }
  const std::vector<datamodule::PspValidItem> items = page.ValidItems();
  out << "valid items: " << items.size() << '\n';
  for (const datamodule::PspValidItem& item : items) {
    out << "  " << codes::GetCategoryName(item.category) << ' ' << item.itemNo
        << (item.x900 ? " (900)" : "") << " \"" << item.text << "\"\n";
  }
}

// Writes each report on one line: each run of CR/LF becomes a single space, and breaks at the
// start add nothing. For example, "One\r\nTwo" prints as "One Two".
void PrintReports(const services::ScriptedDialogPort& dialogs, std::ostream& out) {
  const auto& messages = dialogs.Messages();
  out << "messages: " << messages.size() << '\n';
  for (const auto& message : messages) {
    std::string line;
    for (char c : message.text) {
      if (c == '\r' || c == '\n') {
        if (!line.empty() && line.back() != ' ') line += ' ';
      } else {
        line += c;
      }
    }
    out << "  " << message.unitName << '.' << message.operationName << ": " << line << '\n';
  }
}

}  // namespace

// Every operand is parsed before the session is created, so a bad choice fails before any series
// is loaded. Then the page is set up, each choice is applied in order, and the page and reports
// are printed.
int Compose(const CommandLine& line, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  // The error_code overload never throws; any error counts as "not a directory".
  if (!std::filesystem::is_directory(line.dir, ec))
    throw CliFailure{line.dir + ": not a directory"};
  std::vector<Choice> choices;
  for (const std::string& operand : line.choices) choices.push_back(ParseChoice(operand));
  CliSeriesSession session(line, kPreviewPage, 0, err);
  const std::string key = text::UpperCase(line.centre) + '/' + text::UpperCase(line.series);
  // The reports collected so far go to out before the failure, so the listing says why loading
  // failed.
  if (!session.Open()) {
    PrintReports(session.Dialogs(), out);
    throw CliFailure{"series " + key + " could not be loaded from " + line.dir};
  }
  codes::PspPlainSlots slots;
  datamodule::ProductSelectionPage page(session.Data(), slots);
  datamodule::TfrmData& data = session.Data();
  // What the preview page reads when it is set up.
  services::Options* options = services::OptionsStore();
  // Special entries are shown when there is no options store.
  data.ProductSelection.showSpecial = options == nullptr || options->GetShowSpecial();
  page.SetupKVTPage({data.Selection().KVTCenter, data.Selection().KVTSeries, ""});
  // An empty series code after setup is the sign that setup failed.
  if (page.SeriesCode().empty()) {
    PrintReports(session.Dialogs(), out);
    throw CliFailure{"the product selection page could not be set up for " + key};
  }
  for (const Choice& choice : choices) {
    Apply(page, slots, choice);
    // After each choice the page is checked for having been cleared, and the first choice that
    // clears it stops the run.
    if (page.SeriesCode().empty()) {
      PrintReports(session.Dialogs(), out);
      throw CliFailure{"the choice " + std::to_string(choice.position) + '=' + choice.sign +
                       " failed; the page was cleared"};
    }
  }
  PrintPage(page, slots, out);
  PrintReports(session.Dialogs(), out);
  CheckOutput(out);
  return kExitOk;
}

}  // namespace app::detail
