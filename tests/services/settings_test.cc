#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "services/settings.h"
#include "services_fixture.h"

namespace services {
namespace {

using testing::ServicesTest;

constexpr char kKey[] = "\\Software\\Quillfen\\TAVROS";

std::unique_ptr<TSettings> BufferedStore() {
  auto store =
      std::make_unique<TSettings>(registry::HKEY_CURRENT_USER, kKey, true, true, true, true);
  store->Loaded();
  return store;
}

// Reads a value straight from the registry, bypassing the store.
registry::DataType TypeOf(const std::string& subKey, const std::string& name) {
  registry::Registry reg;
  if (!reg.OpenKey(std::string(kKey) + (subKey.empty() ? "" : "\\" + subKey), false)) {
    return registry::DataType::kUnknown;
  }
  return reg.GetDataType(name);
}

TEST_F(ServicesTest, SetValueGoesToTheBufferOnlyUntilSaved) {
  auto store = BufferedStore();
  store->SetValue("\\OptionsTAVROS\\ShowOpen", 1);
  ASSERT_EQ(store->Buffer().size(), 1u);
  EXPECT_EQ(store->Buffer()[0].first, "OptionsTAVROS\\ShowOpen");
  EXPECT_EQ(store->Buffer()[0].second, "1");
  EXPECT_EQ(TypeOf("OptionsTAVROS", "ShowOpen"), registry::DataType::kUnknown);
  store->SaveBuffer();
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey(std::string(kKey) + "\\OptionsTAVROS", false));
  EXPECT_EQ(reg.GetDataType("ShowOpen"), registry::DataType::kInteger);
  EXPECT_EQ(reg.ReadInteger("ShowOpen"), 1);
}

TEST_F(ServicesTest, SavingDetectsWholeNumbers) {
  struct Case {
    std::string text;
    bool integer;
    std::int32_t value;
  };
  const Case cases[] = {
      {"0042", true, 42},    {"  7", true, 7},          {"-12", true, -12},
      {"+5", true, 5},       {"$FF", true, 255},        {"$ffffffff", true, -1},
      {"", false, 0},        {"C:\\KVT\\", false, 0},   {"/srv/kvt/", false, 0},
      {"12a", false, 0},     {"1 ", false, 0},          {"$", false, 0},
      {"HXA;HXB", false, 0}, {"99999999999", false, 0},
  };
  auto store = BufferedStore();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    store->SetValue("Values\\V" + std::to_string(i), cases[i].text);
  }
  store->SaveBuffer();
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey(std::string(kKey) + "\\Values", false));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "V" + std::to_string(i);
    if (cases[i].integer) {
      ASSERT_EQ(reg.GetDataType(name), registry::DataType::kInteger) << cases[i].text;
      EXPECT_EQ(reg.ReadInteger(name), cases[i].value) << cases[i].text;
    } else {
      ASSERT_EQ(reg.GetDataType(name), registry::DataType::kString) << cases[i].text;
      EXPECT_EQ(reg.ReadString(name), cases[i].text);
    }
  }
}

TEST_F(ServicesTest, IntegersStayTextsWhenAskedTo) {
  TSettings store(registry::HKEY_CURRENT_USER, kKey, true, true, true, false);
  store.SetValue("A\\N", 42);
  store.SaveBuffer();
  EXPECT_EQ(TypeOf("A", "N"), registry::DataType::kString);
}

TEST_F(ServicesTest, BufferRoundTripThroughTheRegistry) {
  {
    auto store = BufferedStore();
    store->SetValue("Directories\\KVTDir", std::string("/srv/kvt/"));
    store->SetValue("OptionsTAVROS\\AppLanguage", std::string("DE"));
    store->SetValue("OptionsKVT\\UseDefaults", 2);
    store->SetValue("Top", std::string("value at the main key"));
  }  // saved on exit
  auto store = BufferedStore();
  EXPECT_EQ(SettingsValueText(store->GetValue("\\Directories\\KVTDir")), "/srv/kvt/");
  EXPECT_EQ(SettingsValueText(store->GetValue("optionstavros\\applanguage")), "DE");
  EXPECT_EQ(SettingsValueText(store->GetValue("OptionsKVT\\UseDefaults")), "2");
  EXPECT_EQ(SettingsValueText(store->GetValue("Top")), "value at the main key");
  // Subkey values come before those of their parent.
  ASSERT_EQ(store->Buffer().size(), 4u);
  EXPECT_EQ(store->Buffer().back().first, "Top");
}

TEST_F(ServicesTest, SubkeysAreLoadedOnlyWhenAskedTo) {
  {
    auto store = BufferedStore();
    store->SetValue("Sub\\Deeper\\A", std::string("a"));
    store->SetValue("Sub\\B", std::string("b"));
    store->SetValue("C", std::string("c"));
  }
  TSettings flat(registry::HKEY_CURRENT_USER, kKey, true, false, false, true);
  flat.Loaded();
  ASSERT_EQ(flat.Buffer().size(), 1u);
  EXPECT_EQ(flat.Buffer()[0].first, "C");
  auto deep = BufferedStore();
  const std::vector<std::string> order = {"Sub\\Deeper\\A", "Sub\\B", "C"};
  std::vector<std::string> names;
  for (const auto& line : deep->Buffer()) names.push_back(line.first);
  EXPECT_EQ(names, order);
}

TEST_F(ServicesTest, WritingANameTwiceKeepsOneLineAtTheEnd) {
  auto store = BufferedStore();
  store->SetValue("A\\X", std::string("1st"));
  store->SetValue("A\\Y", std::string("other"));
  store->SetValue("a\\x", std::string("2nd"));
  ASSERT_EQ(store->Buffer().size(), 2u);
  EXPECT_EQ(store->Buffer()[0].first, "A\\Y");
  EXPECT_EQ(store->Buffer()[1].first, "a\\x");
  EXPECT_EQ(store->Buffer()[1].second, "2nd");
}

TEST_F(ServicesTest, BufferDoesNotSeeLaterRegistryWrites) {
  auto store = BufferedStore();
  registry::Registry other;
  ASSERT_TRUE(other.OpenKey(std::string(kKey) + "\\Late", true));
  other.WriteString("Value", "written by another program");
  EXPECT_FALSE(store->ValueExists("Late\\Value"));
  store->SetWorkInBuffer(false);
  EXPECT_TRUE(store->ValueExists("Late\\Value"));
  EXPECT_EQ(SettingsValueText(store->GetValue("Late\\Value")), "written by another program");
}

TEST_F(ServicesTest, BinaryValueLoadsEmptyAndIsSavedAsEmptyString) {
  {
    registry::Registry reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kKey) + "\\Bin", true));
    reg.WriteBinaryData("Blob", std::string("\x01\x02", 2));
  }
  auto store = BufferedStore();
  ASSERT_TRUE(store->ValueExists("Bin\\Blob"));
  EXPECT_EQ(SettingsValueText(store->GetValue("Bin\\Blob")), "");
  store->SaveBuffer();
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey(std::string(kKey) + "\\Bin", false));
  EXPECT_EQ(reg.GetDataType("Blob"), registry::DataType::kString);
  EXPECT_EQ(reg.ReadString("Blob"), "");
}

TEST_F(ServicesTest, MissingValuesRaiseTheirTexts) {
  auto store = BufferedStore();
  try {
    store->GetValue("\\Directories\\Nothing");
    FAIL() << "no exception";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(),
                 "The specified value ('\\Software\\Quillfen\\TAVROS\\Directories\\Nothing') does "
                 "not exist in buffer.");
  }
  try {
    store->ReadValue("Directories\\Nothing", false);
    FAIL() << "no exception";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(),
                 "The specified key ('\\Software\\Quillfen\\TAVROS\\Directories') does not exist.");
  }
  store->WriteValue("Directories\\Other", std::string("x"), false);
  try {
    store->ReadValue("Directories\\Nothing", false);
    FAIL() << "no exception";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(), "The specified value ('Nothing') does not exist.");
  }
}

TEST_F(ServicesTest, FirstRunLoadsNothing) {
  auto store = BufferedStore();
  EXPECT_TRUE(store->Buffer().empty());
  EXPECT_FALSE(store->ValueExists("Directories\\ProgramDir"));
}

TEST_F(ServicesTest, MainKeyGetsItsLeadingBackslash) {
  TSettings store;
  EXPECT_EQ(store.MainKey(), "\\");
  store.SetMainKey("Software\\Quillfen\\TAVROS");
  EXPECT_EQ(store.MainKey(), "\\Software\\Quillfen\\TAVROS");
  TSettings raw(registry::HKEY_CURRENT_USER, "Software", false, true, false, true);
  EXPECT_EQ(raw.MainKey(), "Software");
}

TEST_F(ServicesTest, WithoutBufferValuesGoStraightToTheRegistry) {
  TSettings store(registry::HKEY_CURRENT_USER, kKey, false, true, true, true);
  store.SetValue("Grid\\Load settings", std::string("1"));
  EXPECT_EQ(TypeOf("Grid", "Load settings"), registry::DataType::kInteger);
  SettingsValue value = store.GetValue("Grid\\Load settings");
  ASSERT_TRUE(std::holds_alternative<std::int32_t>(value));
  EXPECT_EQ(std::get<std::int32_t>(value), 1);
  EXPECT_TRUE(store.ValueExists("\\Grid\\Load settings"));
  EXPECT_FALSE(store.ValueExists("Grid\\Other"));
  EXPECT_TRUE(store.Buffer().empty());
}

TEST_F(ServicesTest, MachineKeyIsReadAndNeverWritten) {
  WriteMachineRegistry(
      "[HKEY_LOCAL_MACHINE\\Software\\ORV\\VELA]\r\n\"Destination\"=\"/opt/vela/\"\r\n");
  TSettings vela(registry::HKEY_LOCAL_MACHINE, "\\Software\\ORV\\VELA", true, true, false, true);
  vela.Loaded();
  EXPECT_EQ(SettingsValueText(vela.GetValue("Destination")), "/opt/vela/");
}

}  // namespace
}  // namespace services
