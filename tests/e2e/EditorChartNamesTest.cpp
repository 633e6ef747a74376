// Charts whose names are odd but legal, in whole editing sessions: the longest names a folder
// takes are saved and backed up wherever the back-up's name can exist, and a name that begins
// with a blank opens when it is chosen from the dialog's list.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "e2e/EditorSession.h"
#include "platform/rtl/ScratchFiles.h"
#include "platform/rtl/SysUtils.h"

using e2e::EditorSession;
using e2e::ReadBytes;
using e2e::ScratchFolder;
using e2e::WriteBytes;

namespace {

namespace fs = std::filesystem;

// A program folder of the test's own: charts in Score/ and, in Sound/, the generated music under
// each chart's name. The editor looks for music there once its dialog has shown.
class ChartFolder : public ScratchFolder {
 public:
  explicit ChartFolder(const std::string& Tag) : ScratchFolder(Tag) {
    fs::create_directory(Dir() + "Score");
    fs::create_directory(Dir() + "Sound");
  }
  std::string Scores() const { return Dir() + "Score/"; }
  // Writes Score/<Stem>.txt and gives it music; the chart's path.
  std::string AddChart(const std::string& Stem, const std::string& Lines) const {
    fs::create_symlink(fs::absolute("Sound/Last Boss.mp3"), Dir() + "Sound/" + Stem + ".mp3");
    WriteBytes(Scores() + Stem + ".txt", Lines);
    return Scores() + Stem + ".txt";
  }
  std::set<std::string> ScoreEntries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Scores())) names.insert(e.path().filename());
    return names;
  }
};

// Answers the boxes of opening: points the editor at Folder and opens Chart by its full name;
// any other box is an error, counted in Messages.
std::function<void(TModalDialog&)> OpenIn(const ChartFolder& Folder, const std::string& Chart,
                                          std::vector<std::string>& Messages) {
  return [&Folder, Chart, &Messages](TModalDialog& d) {
    Tessaly::AppDir = Folder.Dir();
    if (auto* open = dynamic_cast<TOpenDialogBox*>(&d)) {
      // Should the chart fail to open, the dialog comes back: an empty chart is opened then, so
      // that the test fails on what it finds instead of asking for ever.
      open->SetFileNameText(Messages.empty() ? Chart : Folder.AddChart("fallback", ""));
      open->Accept();
      return;
    }
    Messages.push_back(dynamic_cast<TMessageBox&>(d).Text());
    d.EndModal(mrOk);
  };
}

std::string ChartText(const EditorSession& s) {
  std::string text;
  for (const auto& [time, kind] : s.Notes())
    text += std::to_string(time) + "," + std::to_string(kind) + "\r\n";
  return text;
}

// Records one note between two presses of the record key, which writes the back-up.
void RecordANote(EditorSession& s) {
  s.Tap(e2e::kRecordKey);
  ASSERT_TRUE(s.FramesUntil([&] { return s.form->BGM1->Position() > 500; }));
  s.Tap(e2e::kKindKeys[0]);
  s.Tap(e2e::kRecordKey);
  ASSERT_EQ(Tessaly::EditorMode, Tessaly::emEdit);
}

void ClickSave(EditorSession& s) {
  s.MouseTo(200, 80);
  s.Frame();
  s.MouseDown();
  s.MouseUp();
  s.Frame();
}

}  // namespace

TEST(EditorChartNames, TheLongestNamesSaveAndAreBackedUpWhereverTheBackUpsNameCanExist) {
  {
    ScratchFolder probe("probe");
    if (LongestFileName(probe.Dir()) != 255)
      GTEST_SKIP() << "the temporary folder's names are not limited to 255 bytes";
  }
  // 247 bytes: the chart's own scratch name would pass the limit in its usual form. 248: the
  // back-up's name is 255 bytes, the longest there is. 249: no back-up name can exist.
  for (const std::size_t length : {247u, 248u, 249u}) {
    SCOPED_TRACE("a chart name of " + std::to_string(length) + " bytes");
    ChartFolder dir("long" + std::to_string(length));
    const std::string stem(length - 4, 'y');
    std::vector<std::string> messages;
    const std::string chart = dir.AddChart(stem, "1000,1\r\n");
    EditorSession s(chart, false, 0, OpenIn(dir, chart, messages));
    ASSERT_TRUE(messages.empty()) << messages[0];
    ASSERT_TRUE(s.Score().IsLoaded());

    ASSERT_NO_FATAL_FAILURE(RecordANote(s));
    ClickSave(s);
    ASSERT_EQ(s.Score().Count(), 2);
    const std::string saved = ChartText(s);
    EXPECT_EQ(ReadBytes(chart), saved);
    const std::string backUp = "BackUp_" + stem + ".txt";
    std::set<std::string> expected = {stem + ".txt"};
    if (length <= 248) {
      EXPECT_TRUE(s.hb->MessageBoxes().empty()) << s.hb->MessageBoxes()[0].text;
      EXPECT_EQ(ReadBytes(dir.Scores() + backUp), saved);
      expected.insert(backUp);
    } else {
      // Refused before anything is written, saying why.
      ASSERT_EQ(s.hb->MessageBoxes().size(), 1u);
      EXPECT_EQ(s.hb->MessageBoxes()[0].text, "Cannot create file \"" + dir.Scores() + backUp +
                                                  "\". Its name has 256 bytes, and a file name "
                                                  "may have at most 255");
    }
    // No scratch file is left behind.
    EXPECT_EQ(dir.ScoreEntries(), expected);
  }
}

TEST(EditorChartNames, ANameBeginningWithABlankOpensWhenChosenFromTheList) {
  ChartFolder dir("blank");
  const std::string chart = dir.AddChart(" lead space", "1000,1\r\n2000,2\r\n");
  // Its trimmed twin, with music of its own, is not the one chosen.
  dir.AddChart("lead space", "3000,3\r\n");
  std::vector<std::string> listed, messages;
  int opened = 0;
  EditorSession s(chart, false, 0, [&](TModalDialog& d) {
    Tessaly::AppDir = dir.Dir();
    auto* open = dynamic_cast<TOpenDialogBox*>(&d);
    if (open == nullptr) {
      messages.push_back(dynamic_cast<TMessageBox&>(d).Text());
      d.EndModal(mrOk);
      return;
    }
    if (open->Folder() != dir.Scores()) {
      // The folder typed into the field opens in the list.
      open->SetFileNameText(dir.Scores());
      open->Accept();
      return;
    }
    // Should the chart fail to open, the dialog comes back: its twin is opened then, so that
    // the test fails on what it finds instead of asking for ever.
    listed = open->Files();
    open->Select(++opened == 1 ? 0 : 1);
    open->Accept();
  });
  EXPECT_EQ(listed, (std::vector<std::string>{" lead space.txt", "lead space.txt"}));
  EXPECT_EQ(messages, std::vector<std::string>{});
  ASSERT_TRUE(s.Score().IsLoaded());
  EXPECT_EQ(s.Notes(), (std::vector<std::pair<int, int>>{{1000, 1}, {2000, 2}}));
  EXPECT_EQ(ExtractFileName(s.form->BGM1->FileName), " lead space.mp3");
  // And it is saved where it came from.
  s.Score().AddNote(1500, 3);
  s.Close(true);
  EXPECT_EQ(ReadBytes(chart), "1000,1\r\n2000,2\r\n1500,3\r\n");
  EXPECT_EQ(ReadBytes(dir.Scores() + "lead space.txt"), "3000,3\r\n");
}
