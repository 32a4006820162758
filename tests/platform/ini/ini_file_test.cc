#include "platform/ini/ini_file.h"

#include <gtest/gtest.h>

#include "platform/sys/file_system.h"
#include "platform/text/code_page.h"

namespace {

using ini::IniError;
using ini::IniFile;

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = sys::CreateTempDirectory("tavros-ini-");
    path_ = dir_ + "UK.LANG";
  }
  void TearDown() override { sys::RemoveDirectoryTree(dir_); }

  void Put(std::string_view bytes) { sys::WriteFileAtomic(path_, bytes); }
  std::string Bytes() const { return sys::ReadFile(path_); }

  std::string dir_;
  std::string path_;
};

TEST_F(IniFileTest, MissingFileReadsAsEmptyAndIsCreatedByTheFirstWrite) {
  IniFile file(path_);
  EXPECT_EQ(file.ReadString("Header", "ID", "none"), "none");
  EXPECT_TRUE(file.ReadSections().empty());
  EXPECT_FALSE(file.SectionExists("Header"));
  file.EraseSection("Header");
  file.DeleteKey("Header", "ID");
  EXPECT_FALSE(sys::FileExists(path_)) << "removing nothing creates no file";

  file.WriteString("Header", "ID", "UK");
  EXPECT_EQ(Bytes(), "[Header]\nID=UK\n");
  EXPECT_EQ(file.ReadString("Header", "ID", ""), "UK");
}

TEST_F(IniFileTest, NamesIgnoreCaseAndBlanks) {
  Put("[Message]\n 2016 = Save changes? \n[Stra\xC3\x9F"
      "e]\n\xC3\x84rger=1\n");
  IniFile file(path_);
  EXPECT_EQ(file.ReadString("message", "2016", ""), "Save changes?");
  EXPECT_EQ(file.ReadString(" MESSAGE ", " 2016", ""), "Save changes?");
  EXPECT_EQ(file.ReadString("STRA\xC3\x9F"
                            "E",
                            "\xC3\xA4RGER", ""),
            "1");
  EXPECT_TRUE(file.ValueExists("MESSAGE", "2016"));
  EXPECT_FALSE(file.ValueExists("Message", "2017"));
  EXPECT_TRUE(file.SectionExists("mEsSaGe"));
}

TEST_F(IniFileTest, ReadsQuotedValuesWithoutTheirQuotes) {
  Put("[S]\na=\"quoted\"\nb='single'\nc=\"unbalanced\nd=\"\ne=\"x\" and \"y\"\nf=\n");
  IniFile file(path_);
  EXPECT_EQ(file.ReadString("S", "a", ""), "quoted");
  EXPECT_EQ(file.ReadString("S", "b", ""), "single");
  EXPECT_EQ(file.ReadString("S", "c", ""), "\"unbalanced");
  EXPECT_EQ(file.ReadString("S", "d", ""), "\"");
  EXPECT_EQ(file.ReadString("S", "e", ""), "x\" and \"y");
  EXPECT_EQ(file.ReadString("S", "f", "default"), "");
}

TEST_F(IniFileTest, EveryWrittenValueReadsBackExactly) {
  IniFile file(path_);
  const std::string values[] = {
      "plain",
      "",
      "  leading and trailing  ",
      "\"enclosed in quotes\"",
      "'single'",
      "\"",
      "Found illegal codesign (%s) in code: \"%s\"!",
      "%s: Illegal codesign! ",
      "a=b;c [d]",
      "\tTab",
      "Gr\u00FC\u00DFe \u20AC \u0141\u00F3d\u017A",
  };
  int number = 0;
  for (const std::string& value : values) {
    const std::string key = "k" + std::to_string(number++);
    file.WriteString("Values", key, value);
    EXPECT_EQ(file.ReadString("Values", key, "missing"), value) << key;
  }
  number = 0;
  for (const std::string& value : values) {
    EXPECT_EQ(file.ReadString("Values", "k" + std::to_string(number++), "missing"), value);
  }
}

TEST_F(IniFileTest, WritesKeepCommentsOrderAndLayout) {
  const std::string original =
      "; language file\n"
      "\n"
      "[Header]\n"
      "ID = UK\n"
      "; translator's note\n"
      "Language=English\n"
      "\n"
      "[Message]\n"
      "1001=%s: Path missing!\n"
      "odd line without equals\n"
      "\n"
      "; trailing comment\n";
  Put(original);
  IniFile file(path_);
  file.WriteString("header", "id", "SE");
  file.WriteString("Header", "Added", "new");
  file.WriteString("Message", "1002", "%s: Path error!");
  file.WriteString("frmMain", "frmMain", "TAVROS");
  EXPECT_EQ(Bytes(),
            "; language file\n"
            "\n"
            "[Header]\n"
            "ID = SE\n"
            "; translator's note\n"
            "Language=English\n"
            "Added=new\n"
            "\n"
            "[Message]\n"
            "1001=%s: Path missing!\n"
            "1002=%s: Path error!\n"
            "odd line without equals\n"
            "\n"
            "; trailing comment\n"
            "[frmMain]\n"
            "frmMain=TAVROS\n");
  EXPECT_EQ(file.ReadSections(), (std::vector<std::string>{"Header", "Message", "frmMain"}));
  EXPECT_EQ(file.ReadSection("HEADER"), (std::vector<std::string>{"ID", "Language", "Added"}));
  EXPECT_TRUE(file.ReadSection("missing").empty());
  const auto values = file.ReadSectionValues("Message");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].first, "1002");
  EXPECT_EQ(values[1].second, "%s: Path error!");
}

TEST_F(IniFileTest, RewritingTheSameValueLeavesTheFileAlone) {
  Put("[S]\nk = v\n");
  IniFile file(path_);
  file.WriteString("S", "K", "v");
  EXPECT_EQ(Bytes(), "[S]\nk = v\n");
}

TEST_F(IniFileTest, DuplicateNamesUseTheFirstOccurrence) {
  Put("[S]\nk=first\nk=second\n[s]\nk=third\nother=x\n");
  IniFile file(path_);
  EXPECT_EQ(file.ReadString("S", "k", ""), "first");
  EXPECT_EQ(file.ReadString("S", "other", "none"), "none");
  EXPECT_EQ(file.ReadSections(), std::vector<std::string>{"S"});
  EXPECT_EQ(file.ReadSection("S"), std::vector<std::string>{"k"});
  file.WriteString("S", "k", "changed");
  EXPECT_EQ(Bytes(), "[S]\nk=changed\nk=second\n[s]\nk=third\nother=x\n");
  file.DeleteKey("S", "K");
  EXPECT_EQ(Bytes(), "[S]\n[s]\nk=third\nother=x\n");
  file.EraseSection("s");
  EXPECT_EQ(Bytes(), "");
}

TEST_F(IniFileTest, EraseSectionAndDeleteKey) {
  Put("; top\n[A]\na=1\n; about b\nb=2\n[B]\nx=1\n[C]\ny=2\n");
  IniFile file(path_);
  file.EraseSection("b");
  EXPECT_EQ(Bytes(), "; top\n[A]\na=1\n; about b\nb=2\n[C]\ny=2\n");
  file.DeleteKey("A", "a");
  EXPECT_EQ(Bytes(), "; top\n[A]\n; about b\nb=2\n[C]\ny=2\n");
  file.DeleteKey("A", "missing");
  file.DeleteKey("missing", "b");
  EXPECT_FALSE(file.ValueExists("A", "a"));
  EXPECT_TRUE(file.SectionExists("A"));
}

TEST_F(IniFileTest, IntegersReadWithDefaults) {
  Put("[S]\nn=42\nhex=$10\nbad=4x\n");
  IniFile file(path_);
  EXPECT_EQ(file.ReadInteger("S", "n", -1), 42);
  EXPECT_EQ(file.ReadInteger("S", "hex", -1), 16);
  EXPECT_EQ(file.ReadInteger("S", "bad", -1), -1);
  EXPECT_EQ(file.ReadInteger("S", "missing", 7), 7);
  file.WriteInteger("S", "neg", -5);
  EXPECT_EQ(file.ReadString("S", "neg", ""), "-5");
}

struct EncodingCase {
  const char* name;
  std::string original;    // file before the write
  std::string afterWrite;  // file after WriteString("S", "new", "\u00E9t\u00E9")
};

TEST_F(IniFileTest, WritesBackInTheEncodingAndLineEndsItRead) {
  const EncodingCase cases[] = {
      {"UTF-8", "[S]\nk=K\xC3\xB6ln\n", "[S]\nk=K\xC3\xB6ln\nnew=\xC3\xA9t\xC3\xA9\n"},
      {"UTF-8 with mark", "\xEF\xBB\xBF[S]\r\nk=K\xC3\xB6ln\r\n",
       "\xEF\xBB\xBF[S]\r\nk=K\xC3\xB6ln\r\nnew=\xC3\xA9t\xC3\xA9\r\n"},
      {"1252", "[S]\r\nk=K\xF6ln\r\n", "[S]\r\nk=K\xF6ln\r\nnew=\xE9t\xE9\r\n"},
      {"1252 undefined bytes", "[S]\nk=\x81\x8D\x8F\x90\x9D\n",
       "[S]\nk=\x81\x8D\x8F\x90\x9D\nnew=\xE9t\xE9\n"},
      {"no final line end", "[S]\nk=v", "[S]\nk=v\nnew=\xC3\xA9t\xC3\xA9"},
      {"UTF-16LE", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0", 12),
       std::string("\xFF\xFE[\0S\0]\0\r\0\n\0n\0e\0w\0=\0\xE9\0t\0\xE9\0\r\0\n\0", 30)},
  };
  for (const EncodingCase& c : cases) {
    Put(c.original);
    IniFile file(path_);
    if (c.original.find('k') != std::string::npos && c.original.find("K") != std::string::npos) {
      EXPECT_EQ(file.ReadString("S", "k", ""), "K\u00F6ln") << c.name;
    }
    file.WriteString("S", "new", "\u00E9t\u00E9");
    EXPECT_EQ(Bytes(), c.afterWrite) << c.name;
    EXPECT_EQ(file.ReadString("S", "new", ""), "\u00E9t\u00E9") << c.name;
  }
}

TEST_F(IniFileTest, Cp1252FileRefusesCharactersItCannotHold) {
  const std::string original = "[S]\nk=K\xF6ln\n";
  Put(original);
  IniFile file(path_);
  EXPECT_THROW(file.WriteString("S", "city", "\u0141\u00F3d\u017A"), IniError);
  EXPECT_EQ(Bytes(), original);
  file.WriteString("S", "euro", "\u20AC");
  EXPECT_EQ(Bytes(), original + "euro=\x80\n");
}

TEST_F(IniFileTest, BinaryOrUnreadableFilesAreNeverOverwritten) {
  const std::string binary("[S]\nk=v\n\0\x01\x02", 11);
  Put(binary);
  IniFile file(path_);
  try {
    file.ReadString("S", "k", "");
    ADD_FAILURE() << "a binary file was read";
  } catch (const IniError& error) {
    EXPECT_NE(std::string(error.what()).find(path_), std::string::npos) << error.what();
  }
  EXPECT_THROW(file.WriteString("S", "k", "x"), IniError);
  EXPECT_THROW(file.EraseSection("S"), IniError);
  EXPECT_EQ(Bytes(), binary);

  ASSERT_TRUE(sys::ForceDirectories(dir_ + "dir.ini"));
  IniFile directory(dir_ + "dir.ini");
  EXPECT_THROW(directory.ReadSections(), IniError);
  EXPECT_THROW(directory.WriteString("S", "k", "v"), IniError);

  IniFile nowhere(dir_ + "missing-dir/x.ini");
  EXPECT_THROW(nowhere.WriteString("S", "k", "v"), IniError);
}

TEST_F(IniFileTest, RejectsNamesAndValuesTheFormatCannotHold) {
  Put("[S]\nk=v\n");
  IniFile file(path_);
  const std::pair<std::string, std::string> badNames[] = {
      {"", "k"},   {"S]", "k"},  {"S", ""},    {"S", "a=b"}, {"S", "[k"},
      {"S", ";k"}, {"S\n", "k"}, {"S", "k\n"}, {"  ", "k"},
  };
  for (const auto& [section, key] : badNames) {
    EXPECT_THROW(file.WriteString(section, key, "v"), IniError) << section << "/" << key;
  }
  EXPECT_THROW(file.WriteString("S", "k", "two\nlines"), IniError);
  EXPECT_THROW(file.WriteString("S", "k", "cr\r"), IniError);
  EXPECT_THROW(file.WriteString("S", "k", std::string("nul\0", 4)), IniError);
  EXPECT_EQ(Bytes(), "[S]\nk=v\n");
}

TEST_F(IniFileTest, SeesChangesMadeThroughOtherObjectsAndLeavesNoTemporaryFiles) {
  IniFile first(path_);
  IniFile second(path_);
  first.WriteString("S", "a", "1");
  EXPECT_EQ(second.ReadString("S", "a", ""), "1");
  second.WriteString("S", "a", "2");
  EXPECT_EQ(first.ReadString("S", "a", ""), "2");
  EXPECT_EQ(sys::ListDirectory(dir_), std::vector<std::string>{"UK.LANG"});
}

}  // namespace

namespace {

TEST_F(IniFileTest, WriteStringsSetsSeveralKeysInOneRewrite) {
  Put("; learned texts\n[Message]\n1001=Old\n[Other]\nA=1\n");
  IniFile file(path_);
  file.WriteStrings("Message", {{"1001", "New"}, {"1002", " padded "}, {"1001", "Newer"}});
  EXPECT_EQ(Bytes(), "; learned texts\n[Message]\n1001=Newer\n1002=\" padded \"\n[Other]\nA=1\n");
  file.WriteStrings("Fresh", {{"X", "1"}, {"Y", "2"}});
  EXPECT_EQ(file.ReadSectionValues("Fresh"),
            (std::vector<std::pair<std::string, std::string>>{{"X", "1"}, {"Y", "2"}}));
  EXPECT_THROW(file.WriteStrings("Message", {{"ok", "1"}, {"bad=key", "2"}}), IniError);
  EXPECT_EQ(file.ReadString("Message", "ok", "unwritten"), "unwritten")
      << "a refused batch writes none of its keys";
}

}  // namespace
