#include "services/message_table.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/text/strings.h"

namespace services {
namespace {

// Quote marks inside 1014, 1015 and 2044 and the blank ending 2050 belong to the texts.
constexpr std::array kMessages = std::to_array<MessageEntry>({
    {1001, "%s: Path missing!"},
    {1002, "%s: Path error!"},
    {1003, "%s: Table name error!"},
    {1004, "%s: Table load error!"},
    {1005, "%s: Table does not exist!"},
    {1006, "%s: Template missing!"},
    {1007, "%s: Copy error!"},
    {1008, "%s: Can not find component!"},
    {1009, "%s: Table save error!"},
    {1010, "%s: Dataset closed!"},
    {1011, "%s: Locate error!"},
    {1012, "%s: Unknown type!"},
    {1013, "String for productseries must contain exactly %d characters!"},
    {1014, "Found illegal codesign (%s) in code: \"%s\"!"},
    {1015, "Unknown group number: \"%s\"!"},
    {2001, "Unknown error!"},
    {2002, "Initialization error!"},
    {2003, "Unable to create directory: %s!"},
    {2004, "Could not find: %s!"},
    {2005, "Unknown table tag (%s)!"},
    {2006, "Unknow database name: %s"},
    {2007, "Fieldname cannot be empty!"},
    {2008, "Could not create help window!"},
    {2009, "Could not determine what language is used!"},
    {2010, "Invalid password!"},
    {2011, "Enter your username!"},
    {2012, "Unknown component"},
    {2013, "Unknown component class"},
    {2014, "Unable to initialize tablename: %s"},
    {2015, "Directory '%s' does not exist!"},
    {2016, "Save changes?"},
    {2017, "Product center: name missing!"},
    {2018, "Product series: name missing!"},
    {2019, "Unknown page index (%d)!"},
    {2020, "ID missing!"},
    {2021, "Unknown pageindex (%d)!"},
    {2022, "File '%s' does not exist!"},
    {2023, "Unable to find column for field %s"},
    {2024, "Position missing!"},
    {2025, "Group missing!"},
    {2026, "Category missing!"},
    {2027, "Item number missing!"},
    {2028, "Unknown component tag (%d)!"},
    {2029, "Component name missing!"},
    {2030, "Unable to find component %s!"},
    {2031, "Component class error (%s)!"},
    {2032, "Unexpected page tab (%d)!"},
    {2033, "Unexpected imageindex (%d)!"},
    {2034, "Selection position error (%d)!"},
    {2035, "Unexpected tree level (%d)!"},
    {2036, "Unknown category (%d)!"},
    {2037, "Item description missing!"},
    {2038, "Unexpected checkbox state!"},
    {2039, "Unexpected single selection sign (%s)!"},
    {2040, "Unable to initialize dependent poses!"},
    {2041, "Unexpected dataset (%s)!"},
    {2042, "Sum of %s and %s can't be grather than %d"},
    {2043, "%s: Unexpected dbgrid!"},
    {2044, "Found illegal codesign (%s) in code: \"%s\"!"},
    {2045, "Kombination of columns '%s' and '%s' must be unique!"},
    {2046, "Unexpected column!"},
    {2047, "%s: Illegal selection typ!"},
    {2048, "All records in %s will be lost. Continue?"},
    {2049, "Use escape key to abandon changes!"},
    {2050, "%s: Illegal codesign! "},
    {2051, "Codesign must be unique!"},
    {2052, "Position value must be within range %d to %d!"},
    {2053, "Group value must be within range %d to %d!"},
    {2054, "%s: Field %s not found!"},
    {2055, "%s: Value required for field %s!"},
    {2056, "%s: Dataset not in edit mode!"},
    {2057, "Unexpected dbgrid!"},
    {2058, "Multiple selections cannot contain more then %d selections!"},
    {2059, "Unexpected checkbox!"},
    {2060, "Part number value must be within range %d to %d!"},
    {2061, "Unexpected component class (%s)!"},
    {2062, "Unable to load languages"},
    {2063, "Unable to find file: %s"},
    {2064, "%d: Category number error!"},
    {2065, "%d: Item number error!"},
    {2066, "%d: Selection pos number error!"},
    {2067, "End current operation?"},
    {3001, "Select an existing KVT directory!"},
    {3002, "Select a productCenter!"},
    {3003, "Select a product!"},
    {3004, "Write unik product code!"},
    {3005, "Merge all %s products!"},
    {3006, "Merge only product series %s!"},
    {3007, "Cannot merge files into themselves!"},
    {3008, "Product code must contain exaktly 2 characters!"},
    {3009, "Product %s already exists!"},
    {3010, "Series not found"},
    {3011, "Header not found"},
    {3012, "Selection not found"},
    {3013, "Selections will genarate %d no of products. Continue?"},
    {3014,
     "Selections will genarate %d no of products. Please narrow your selections to less than %d!"},
    {3015, "Selections will genarate %d no of prices. Continue?"},
    {3016,
     "Selections will genarate %d no of prices. Please narrow your selections to less than %d!"},
    {3017, "Operation aborted by user!"},
    {3018, "There are no valid required items!"},
    {3019, "Error when trying to reindix ImportOrder on table '%s'"},
    {3020, "Series '%s' not found in destination table '%s'!"},
    {4001, "Loading: %s"},
    {4002, "Saving: %s"},
    {4003, "Merging: %s"},
    {4004, "initializing"},
    {4005, "adding"},
    {4006, "creating"},
    {4007, "Products"},
    {4008, "Prices"},
    {4009, "Copying"},
    {4010, "Deleting series %s: %s"},
    {5001, "PRODUCT CENTRE"},
    {5002, "PUMP SERIES"},
    {5003, "ACCESSORY"},
    {5004, "ORV PUMP CENTER GmbH"},
    {5005, "HXB"},
    {5006, "HXC"},
    {5007, "HXD"},
    {5008, "HXB-ACCESSORIES"},
    {5009, "HXC-ACCESSORIES"},
    {5010, "HXD-ACCESSORIES"},
    {5011, "Part"},
    {5012, "Document"},
    {5013, "Price"},
    {5014, "Comment"},
    {5015, "Note"},
    {5016, "Info"},
});

static_assert(kMessages.size() == 128);

}  // namespace

std::span<const MessageEntry> MessageTable() {
  return kMessages;
}

std::string NoTranslationText(const std::string& number) {
  return "Unable to find translation for keyword: " + number;
}

bool GetDefMsgTxt(const std::string& number, std::string& found, std::string& failure) {
  try {
    std::int32_t value = 0;
    if (!text::TryStrToInt(number, value)) value = 0;
    if (value == 0) {
      failure = "Illegal error number: " + number;
      return false;
    }
    auto it = std::lower_bound(kMessages.begin(), kMessages.end(), value,
                               [](const MessageEntry& e, int n) { return e.number < n; });
    if (it == kMessages.end() || it->number != value) {
      failure = NoTranslationText(number);
      return false;
    }
    found = it->text;
    return true;
  } catch (...) {
    failure = "Error: " + number;
    return false;
  }
}

}  // namespace services
