#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include "platform/sys/file_system.h"
#include "platform/sys/program.h"
#include "registry_fixture.h"

namespace {

using registry::DataType;
using registry::Registry;
using registry::RegistryError;

TEST_F(RegistryTest, FilesFollowTheEnvironment) {
  EXPECT_EQ(registry::CurrentUserFile(), userFile_);
  EXPECT_EQ(registry::MachineFile(), machineFile_);
  ::unsetenv("TAVROS_CONFIG_HOME");
  ::setenv("XDG_CONFIG_HOME", (dir_ + "xdg").c_str(), 1);
  EXPECT_EQ(registry::CurrentUserFile(), dir_ + "xdg/tavros/registry.reg");
  ::unsetenv("XDG_CONFIG_HOME");
  const std::string home = sys::GetEnvironmentVariable("HOME");
  ::setenv("HOME", (dir_ + "home").c_str(), 1);
  EXPECT_EQ(registry::CurrentUserFile(), dir_ + "home/.config/tavros/registry.reg");
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("TAVROS_MACHINE_REGISTRY");
  EXPECT_EQ(registry::MachineFile(), "/etc/tavros/registry.reg");
}

TEST_F(RegistryTest, WritesRegedit4WithEscapesAndDwords) {
  Registry reg;
  EXPECT_EQ(reg.RootKey(), registry::HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Quillfen\\TAVROS\\Directories", true));
  reg.WriteString("ProgramDir", "C:\\KVT\\");
  reg.WriteString("Quote", "say \"hi\"");
  reg.WriteString("Empty", "");
  ASSERT_TRUE(reg.OpenKey("\\Software\\Quillfen\\TAVROS\\OptionsTAVROS", true));
  reg.WriteInteger("ShowOpen", 1);
  reg.WriteInteger("Negative", -2);
  reg.WriteInteger("Answer", 42);
  reg.WriteString("", "default value");
  EXPECT_EQ(UserFile(),
            "REGEDIT4\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen\\TAVROS]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen\\TAVROS\\Directories]\n"
            "\"ProgramDir\"=\"C:\\\\KVT\\\\\"\n"
            "\"Quote\"=\"say \\\"hi\\\"\"\n"
            "\"Empty\"=\"\"\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen\\TAVROS\\OptionsTAVROS]\n"
            "\"ShowOpen\"=dword:00000001\n"
            "\"Negative\"=dword:fffffffe\n"
            "\"Answer\"=dword:0000002a\n"
            "@=\"default value\"\n"
            "\n");
  EXPECT_EQ(sys::ListDirectory(configDir_), std::vector<std::string>{"registry.reg"})
      << "no temporary files left";

  // A fresh process model reads back the same.
  registry::ResetStores();
  Registry again;
  ASSERT_TRUE(again.OpenKeyReadOnly("\\Software\\Quillfen\\TAVROS\\Directories"));
  EXPECT_EQ(again.ReadString("ProgramDir"), "C:\\KVT\\");
  EXPECT_EQ(again.ReadString("quote"), "say \"hi\"");
  EXPECT_EQ(again.ReadString("Empty"), "");
  ASSERT_TRUE(again.OpenKeyReadOnly("\\Software\\Quillfen\\TAVROS\\OptionsTAVROS"));
  EXPECT_EQ(again.ReadInteger("ShowOpen"), 1);
  EXPECT_EQ(again.ReadInteger("Negative"), -2);
  EXPECT_EQ(again.ReadString(""), "default value");
  EXPECT_EQ(registry::LastLoadProblem(), "");
}

TEST_F(RegistryTest, KeepsEverythingItReadsWhenWritingBack) {
  PutUserFile(
      "REGEDIT4\r\n"
      "\r\n"
      "; comments are allowed\r\n"
      "[HKEY_CURRENT_USER\\Software\\Quillfen\\TAVROS]\r\n"
      "\"Path\"=\"C:\\\\Program Files\\\\KVT\\\\\"\r\n"
      "\"Count\"=dword:0000002A\r\n"
      "@=\"default\"\r\n"
      "\"Blob\"=hex:00,01,ff,\\\r\n"
      "  10,20\r\n"
      "\"Expand\"=hex(2):25,54,45,4d,50,25,00\r\n"
      "\"Multi\"=hex(7):61,00,62,00,00\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Quillfen\\Grid\\TAVROS]\r\n"
      "\"Load settings\"=dword:00000001\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
      "\"Kept\"=\"even under another root\"\r\n");
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Quillfen\\TAVROS", false));
  EXPECT_EQ(reg.GetValueNames(),
            (std::vector<std::string>{"Path", "Count", "", "Blob", "Expand", "Multi"}));
  EXPECT_EQ(reg.GetDataType("path"), DataType::kString);
  EXPECT_EQ(reg.GetDataType("COUNT"), DataType::kInteger);
  EXPECT_EQ(reg.GetDataType("Blob"), DataType::kBinary);
  EXPECT_EQ(reg.GetDataType("Expand"), DataType::kExpandString);
  EXPECT_EQ(reg.GetDataType("Multi"), DataType::kBinary);
  EXPECT_EQ(reg.GetDataType("missing"), DataType::kUnknown);
  EXPECT_EQ(reg.ReadString("Path"), "C:\\Program Files\\KVT\\");
  EXPECT_EQ(reg.ReadInteger("Count"), 42);
  EXPECT_EQ(reg.ReadString("Expand"), "%TEMP%");
  EXPECT_EQ(reg.ReadBinaryData("Blob"), std::string("\x00\x01\xFF\x10\x20", 5));
  EXPECT_EQ(reg.ReadBinaryData("Count"), std::string("\x2A\0\0\0", 4));

  reg.WriteString("Added", "new");
  EXPECT_EQ(UserFile(),
            "REGEDIT4\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen\\TAVROS]\n"
            "\"Path\"=\"C:\\\\Program Files\\\\KVT\\\\\"\n"
            "\"Count\"=dword:0000002a\n"
            "@=\"default\"\n"
            "\"Blob\"=hex:00,01,ff,10,20\n"
            "\"Expand\"=hex(2):25,54,45,4d,50,25,00\n"
            "\"Multi\"=hex(7):61,00,62,00,00\n"
            "\"Added\"=\"new\"\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen\\Grid]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Quillfen\\Grid\\TAVROS]\n"
            "\"Load settings\"=dword:00000001\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
            "\"Kept\"=\"even under another root\"\n"
            "\n");
  EXPECT_EQ(registry::LastLoadProblem(), "");
}

TEST_F(RegistryTest, TextsOfEveryKindSurviveTheRoundTrip) {
  const std::string texts[] = {
      "",
      "plain",
      "back\\slash\\",
      "\"quoted\"",
      "\\\"",
      "two\r\nlines",
      "trailing newline\n",
      std::string("with\0nul", 8),
      "Gr\u00FC\u00DFe \u20AC \u0141\u00F3d\u017A \U0001F600",
      "  blanks  ",
      "=[]@;",
  };
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("\\Texts", true));
    int number = 0;
    for (const std::string& value : texts) {
      reg.WriteString("v" + std::to_string(number), value);
      reg.WriteExpandString("e" + std::to_string(number), value);
      ++number;
    }
    reg.WriteString("name \"with\" \\ quotes", "x");
  }
  registry::ResetStores();
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\Texts", false));
  int number = 0;
  for (const std::string& value : texts) {
    const std::string& expected = value;
    EXPECT_EQ(reg.ReadString("v" + std::to_string(number)), expected) << number;
    EXPECT_EQ(reg.ReadString("e" + std::to_string(number)), expected) << number;
    ++number;
  }
  EXPECT_EQ(reg.ReadString("NAME \"WITH\" \\ QUOTES"), "x");
  EXPECT_EQ(registry::LastLoadProblem(), "");
}

TEST_F(RegistryTest, KeyPathsAreRelativeOrAbsoluteAndIgnoreCase) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Quillfen\\TAVROS", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Quillfen\\TAVROS");
  ASSERT_TRUE(reg.OpenKey("OptionsKVT", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Quillfen\\TAVROS\\OptionsKVT");
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\quillfen\\tavros\\", false));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Quillfen\\TAVROS") << "the stored spelling is kept";
  ASSERT_TRUE(reg.OpenKey("Directories", true));
  ASSERT_TRUE(reg.OpenKey("\\Software\\Quillfen\\TAVROS", false));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"OptionsKVT", "Directories"}));
  EXPECT_TRUE(reg.HasSubKeys());
  EXPECT_TRUE(reg.KeyExists("optionskvt"));
  EXPECT_TRUE(reg.KeyExists("\\Software\\Quillfen"));
  EXPECT_FALSE(reg.KeyExists("Quillfen"));
  EXPECT_TRUE(reg.KeyExists(""));

  const char* invalid[] = {"a\\\\b", "\\\\", "\\a\\\\", "\\\\a"};
  for (const char* path : invalid) {
    EXPECT_FALSE(reg.OpenKey(path, true)) << path;
    EXPECT_FALSE(reg.KeyExists(path)) << path;
  }
  EXPECT_EQ(reg.CurrentPath(), "Software\\Quillfen\\TAVROS") << "a failed open keeps the key";
  EXPECT_FALSE(reg.OpenKey("Missing", false));
  EXPECT_FALSE(reg.OpenKeyReadOnly("Missing"));

  reg.CloseKey();
  EXPECT_EQ(reg.CurrentPath(), "");
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Software"});
  ASSERT_TRUE(reg.OpenKey("Software", false)) << "relative to the root after CloseKey";
  ASSERT_TRUE(reg.OpenKey("\\", false));
  EXPECT_EQ(reg.CurrentPath(), "");
}

TEST_F(RegistryTest, ReadsCheckExistenceAndType) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Test", true));
  reg.WriteString("Text", "0042");
  reg.WriteInteger("Number", 7);
  reg.WriteBinaryData("Bytes", std::string("\x01\x02", 2));
  EXPECT_TRUE(reg.ValueExists("TEXT"));
  EXPECT_FALSE(reg.ValueExists("missing"));
  EXPECT_THROW(reg.ReadInteger("Text"), RegistryError);
  EXPECT_THROW(reg.ReadString("Number"), RegistryError);
  EXPECT_THROW(reg.ReadString("Bytes"), RegistryError);
  EXPECT_THROW(reg.ReadString("missing"), RegistryError);
  EXPECT_THROW(reg.ReadInteger("missing"), RegistryError);
  EXPECT_THROW(reg.ReadBinaryData("missing"), RegistryError);
  EXPECT_EQ(reg.GetDataType("Bytes"), DataType::kBinary);

  // Writing a name again replaces the value and its type in its place.
  reg.WriteInteger("text", 3);
  EXPECT_EQ(reg.GetDataType("Text"), DataType::kInteger);
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Text", "Number", "Bytes"}));
}

TEST_F(RegistryTest, DeletesValuesAndKeys) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\A\\B\\C", true));
  reg.WriteString("v", "x");
  EXPECT_TRUE(reg.DeleteValue("V"));
  EXPECT_FALSE(reg.DeleteValue("V"));
  ASSERT_TRUE(reg.OpenKey("\\A", false));
  EXPECT_TRUE(reg.DeleteKey("b"));
  EXPECT_FALSE(reg.DeleteKey("B"));
  EXPECT_FALSE(reg.KeyExists("\\A\\B\\C"));
  EXPECT_FALSE(reg.DeleteKey("\\"));
  registry::ResetStores();
  Registry again;
  EXPECT_TRUE(again.KeyExists("\\A"));
  EXPECT_FALSE(again.KeyExists("\\A\\B"));
}

TEST_F(RegistryTest, WritesNeedAnOpenWritableKey) {
  Registry reg;
  EXPECT_THROW(reg.WriteString("v", "x"), RegistryError) << "no key open";
  ASSERT_TRUE(reg.OpenKey("\\Software\\Test", true));
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Test"));
  EXPECT_THROW(reg.WriteString("v", "x"), RegistryError);
  EXPECT_THROW(reg.WriteInteger("v", 1), RegistryError);
  EXPECT_THROW(reg.DeleteValue("v"), RegistryError);

  Registry other;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Test", false));
  ASSERT_TRUE(other.DeleteKey("\\Software\\Test"));
  EXPECT_THROW(reg.WriteString("v", "x"), RegistryError) << "the open key was deleted";
  EXPECT_FALSE(reg.ValueExists("v"));
}

TEST_F(RegistryTest, ObjectsShareOneModel) {
  Registry writer;
  Registry reader;
  ASSERT_TRUE(writer.OpenKey("\\Shared", true));
  ASSERT_TRUE(reader.OpenKey("\\Shared", false));
  writer.WriteInteger("n", 5);
  EXPECT_EQ(reader.ReadInteger("n"), 5);
}

TEST_F(RegistryTest, ReloadsAFileChangedByAnotherProgram) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software", true));
  reg.WriteString("a", "1");
  PutUserFile(
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\"a\"=\"changed outside\"\n\"b\"=\"new\"\n\n");
  EXPECT_EQ(reg.ReadString("a"), "changed outside");
  EXPECT_EQ(reg.ReadString("b"), "new");
}

TEST_F(RegistryTest, BatchSavesOnceAtCommit) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Batch", true));
  const std::string before = UserFile();
  {
    registry::WriteBatch batch;
    reg.WriteString("a", "1");
    {
      registry::WriteBatch inner;
      reg.WriteInteger("b", 2);
      inner.Commit();
    }
    EXPECT_EQ(UserFile(), before) << "nothing is saved before the outer batch ends";
    EXPECT_EQ(reg.ReadString("a"), "1");
    batch.Commit();
  }
  registry::ResetStores();
  Registry again;
  ASSERT_TRUE(again.OpenKey("\\Software\\Batch", false));
  EXPECT_EQ(again.ReadString("a"), "1");
  EXPECT_EQ(again.ReadInteger("b"), 2);
}

TEST_F(RegistryTest, BatchLeftByAnExceptionStillSaves) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Batch", true));
  try {
    registry::WriteBatch batch;
    reg.WriteString("a", "kept");
    throw std::runtime_error("caller failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_NE(UserFile().find("\"a\"=\"kept\""), std::string::npos);
  EXPECT_EQ(registry::LastSaveProblem(), "");
}

TEST_F(RegistryTest, SaveFailuresAreThrownAndKeepTheChange) {
  // A file where the folder should be makes every save fail.
  ASSERT_TRUE(sys::ForceDirectories(dir_));
  sys::WriteFileAtomic(dir_ + "blocked", "not a folder");
  ::setenv("TAVROS_CONFIG_HOME", (dir_ + "blocked/sub").c_str(), 1);
  Registry reg;
  EXPECT_THROW(reg.OpenKey("\\Software", true), RegistryError);
  EXPECT_TRUE(reg.KeyExists("\\Software")) << "the change stays in the model";
  EXPECT_THROW(registry::Flush(), RegistryError);
  {
    registry::WriteBatch batch;
    ASSERT_TRUE(reg.OpenKey("\\Software", false));
    reg.WriteString("a", "x");
    EXPECT_THROW(batch.Commit(), RegistryError);
  }
  {
    registry::WriteBatch batch;
    reg.WriteString("b", "y");
  }
  EXPECT_NE(registry::LastSaveProblem().find("Cannot"), std::string::npos)
      << registry::LastSaveProblem();
}

TEST_F(RegistryTest, MachineRootIsReadOnly) {
  const std::string machine =
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\ORV\\VELA]\n\"Destination\"=\"/opt/vela/\"\n";
  sys::WriteFileAtomic(machineFile_, machine);
  Registry reg(registry::HKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg.RootKey(), registry::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\Software\\ORV\\VELA", false));
  EXPECT_EQ(reg.ReadString("Destination"), "/opt/vela/");
  ASSERT_TRUE(reg.OpenKey("\\Software\\ORV\\VELA", true)) << "an existing key opens";
  EXPECT_THROW(reg.WriteString("Destination", "x"), RegistryError);
  EXPECT_THROW(reg.WriteInteger("n", 1), RegistryError);
  EXPECT_THROW(reg.DeleteValue("Destination"), RegistryError);
  EXPECT_THROW(reg.DeleteKey("\\Software"), RegistryError);
  EXPECT_FALSE(reg.OpenKey("\\Software\\New", true));
  EXPECT_EQ(sys::ReadFile(machineFile_), machine);

  // The roots are separate trees.
  reg.SetRootKey(registry::HKEY_CURRENT_USER);
  EXPECT_EQ(reg.CurrentPath(), "") << "changing the root closes the key";
  EXPECT_FALSE(reg.KeyExists("\\Software\\ORV"));
  EXPECT_FALSE(sys::FileExists(userFile_));
}

TEST_F(RegistryTest, MissingMachineFileIsEmpty) {
  Registry reg(registry::HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey("\\Software\\ORV\\VELA", false));
  EXPECT_FALSE(sys::FileExists(machineFile_));
  EXPECT_EQ(registry::LastLoadProblem(), "");
}

TEST_F(RegistryTest, ReadsOtherEncodingsOfTheFormat) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"1252", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n\"City\"=\"K\xF6ln\"\r\n"},
      {"UTF-8 with mark",
       "\xEF\xBB\xBFREGEDIT4\n\n[HKEY_CURRENT_USER\\T]\n\"City\"=\"K\xC3\xB6ln\"\n"},
      {"version 5 in UTF-16",
       std::string("\xFF\xFE", 2) +
           [] {
             std::string out;
             for (const char c : std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                                             "[HKEY_CURRENT_USER\\T]\r\n\"City\"=\"K")) {
               out += c;
               out += '\0';
             }
             out += std::string("\xF6\0", 2);
             for (const char c : std::string("ln\"\r\n\"Exp\"=hex(2):4b,00,f6,00,00,00\r\n")) {
               out += c;
               out += '\0';
             }
             return out;
           }()},
  };
  for (const Case& c : cases) {
    registry::ResetStores();
    PutUserFile(c.bytes);
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("\\T", false)) << c.name;
    EXPECT_EQ(reg.ReadString("City"), "K\u00F6ln") << c.name;
    if (reg.ValueExists("Exp")) {
      EXPECT_EQ(reg.ReadString("Exp"), "K\u00F6") << c.name;
    }
    EXPECT_EQ(registry::LastLoadProblem(), "") << c.name;
  }
}

}  // namespace
