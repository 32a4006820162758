// The scroll box that frames the search and code edit boxes and the check list box of the
// multiple code positions, driven with real mouse and key events.

#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/widgets/qf_check_list_box.h"
#include "ui/widgets/qf_scroll_box.h"
#include "ui_fixture.h"

namespace ui {
namespace {

using State = TCheckBoxState;

// ---------------------------------------------------------------- scroll box

TEST(ScrollBoxTest, FramedEditIsAsWideAsTheClientAreaAfterEveryResize) {
  TqfScrollBox box;
  EXPECT_EQ(box.frameShape(), QFrame::NoFrame);
  auto* edit = new QLineEdit;
  box.setWidget(edit);
  box.show();
  // Each width is applied in turn, growing then shrinking, so the edit must follow the viewport in
  // both directions.
  for (const int width : {200, 350, 120}) {
    box.resize(width, 40);
    // Lets the resize and layout events be delivered before the widths are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->width(), box.viewport()->width()) << width;
    // The viewport can equal the whole box width only because the box has no frame, as checked
    // above.
    EXPECT_EQ(box.viewport()->width(), width) << "borderless";
  }
}

// Here the box is already shown and sized before it gets its content, and the edit starts at only
// 50 pixels wide.
TEST(ScrollBoxTest, ContentSetAfterSizingIsStretchedToo) {
  TqfScrollBox box;
  box.resize(260, 60);
  box.show();
  QCoreApplication::processEvents();
  auto* edit = new QLineEdit;
  edit->resize(50, edit->sizeHint().height());
  box.setWidget(edit);
  QCoreApplication::processEvents();
  EXPECT_EQ(edit->width(), box.viewport()->width());
}

// Content 1000 pixels tall in a box 100 pixels high gives the vertical scroll bar a range to move
// in.
TEST(ScrollBoxTest, ScrollingReportsAndKeepsThePositions) {
  TqfScrollBox box;
  auto* content = new QWidget;
  content->resize(100, 1000);
  box.setWidget(content);
  box.resize(120, 100);
  box.show();
  QCoreApplication::processEvents();
  QSignalSpy vertical(&box, &TqfScrollBox::vScrolled);
  QSignalSpy horizontal(&box, &TqfScrollBox::hScrolled);
  // Setting the bar's value is enough to emit vScrolled once, carrying the new position, while
  // hScrolled stays silent.
  box.verticalScrollBar()->setValue(250);
  ASSERT_EQ(vertical.count(), 1);
  EXPECT_EQ(vertical.at(0).at(0).toInt(), 250);
  EXPECT_EQ(box.LastVPosition(), 250);
  EXPECT_EQ(horizontal.count(), 0);
  // End moves the bar to its maximum; the box must both record it and report it as the latest
  // signal.
  QTest::keyClick(box.verticalScrollBar(), Qt::Key_End);
  EXPECT_EQ(box.LastVPosition(), box.verticalScrollBar()->maximum());
  EXPECT_EQ(vertical.last().at(0).toInt(), box.verticalScrollBar()->maximum());
}

// ---------------------------------------------------------------- check list box

class CheckListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three entries, so valid indices are 0 to 2 and index 3 is the first one out of range.
    box_.addItems({QStringLiteral("A  first flag"), QStringLiteral("B  second flag"),
                   QStringLiteral("C  third flag")});
    box_.resize(220, 120);
    box_.show();
    QCoreApplication::processEvents();
  }

  // Middle of the check column, on the row's vertical center; a click here counts as a click on
  // the box.
  QPoint CheckPoint(int row) {
    const QRect rect = box_.visualItemRect(box_.item(row));
    return QPoint(rect.left() + box_.CheckColumnWidth() / 2, rect.center().y());
  }
  QPoint TextPoint(int row) {
    const QRect rect = box_.visualItemRect(box_.item(row));
    // 20 pixels past the check column, so the click lands on the text and not on the box.
    return QPoint(rect.left() + box_.CheckColumnWidth() + 20, rect.center().y());
  }
  void ClickCheck(int row) {
    QTest::mouseClick(box_.viewport(), Qt::LeftButton, Qt::NoModifier, CheckPoint(row));
  }
  void PressSpace(int row) {
    // Space acts on the current row, so the row is made current first.
    box_.setCurrentRow(row);
    QTest::keyClick(&box_, Qt::Key_Space);
  }

  TqfCheckListBox box_;
};

TEST_F(CheckListBoxTest, ClicksAndSpaceRunThroughTheStates) {
  struct Case {
    bool allowGrayed;
    bool bySpace;
    std::vector<State> states;
  };
  // Without graying a click alternates checked and unchecked; with it, the cycle from unchecked is
  // grayed, checked, unchecked.
  const Case cases[] = {
      {false, false, {State::cbChecked, State::cbUnchecked}},
      {false, true, {State::cbChecked, State::cbUnchecked}},
      {true, false, {State::cbGrayed, State::cbChecked, State::cbUnchecked}},
      {true, true, {State::cbGrayed, State::cbChecked, State::cbUnchecked}},
  };
  for (const Case& c : cases) {
    box_.SetAllowGrayed(c.allowGrayed);
    // Each case starts row 1 unchecked, and the spy is made afterwards, so setting the state in
    // code is not counted as a click.
    box_.SetState(1, State::cbUnchecked);
    QSignalSpy clicks(&box_, &TqfCheckListBox::clickCheck);
    for (std::size_t i = 0; i < c.states.size(); ++i) {
      c.bySpace ? PressSpace(1) : ClickCheck(1);
      EXPECT_EQ(box_.GetState(1), c.states[i]) << c.allowGrayed << c.bySpace << " step " << i;
      // Every click or Space press must emit exactly one clickCheck.
      EXPECT_EQ(clicks.count(), static_cast<int>(i + 1));
    }
    // Only the row that was clicked may change.
    EXPECT_EQ(box_.GetState(0), State::cbUnchecked);
    EXPECT_EQ(box_.GetState(2), State::cbUnchecked);
  }
}

TEST_F(CheckListBoxTest, UnavailableEntriesCannotBeToggled) {
  box_.SetChecked(2, true);
  // The entry is checked before it is made unavailable, so any toggle would show up as a change of
  // state.
  box_.SetUnavailable(2, true);
  QSignalSpy clicks(&box_, &TqfCheckListBox::clickCheck);
  ClickCheck(2);
  PressSpace(2);
  EXPECT_EQ(box_.GetState(2), State::cbChecked);
  EXPECT_EQ(clicks.count(), 0);
  // Once the entry is available again, the same click unchecks it and is reported.
  box_.SetUnavailable(2, false);
  ClickCheck(2);
  EXPECT_EQ(box_.GetState(2), State::cbUnchecked);
  EXPECT_EQ(clicks.count(), 1);
}

TEST_F(CheckListBoxTest, ClickOnTheTextOnlySelects) {
  QSignalSpy clicks(&box_, &TqfCheckListBox::clickCheck);
  QTest::mouseClick(box_.viewport(), Qt::LeftButton, Qt::NoModifier, TextPoint(2));
  EXPECT_EQ(box_.currentRow(), 2);
  EXPECT_TRUE(box_.item(2)->isSelected());
  EXPECT_FALSE(box_.GetChecked(2));
  EXPECT_EQ(clicks.count(), 0);
  // A click in the check column selects as well as toggling.
  ClickCheck(0);
  EXPECT_EQ(box_.currentRow(), 0);
  EXPECT_TRUE(box_.GetChecked(0));
}

TEST_F(CheckListBoxTest, WithoutCheckBoxesNothingToggles) {
  // With the check boxes hidden, neither a click in the check column nor Space changes the state.
  box_.SetShowCheckboxes(false);
  QSignalSpy clicks(&box_, &TqfCheckListBox::clickCheck);
  ClickCheck(1);
  PressSpace(1);
  EXPECT_FALSE(box_.GetChecked(1));
  EXPECT_EQ(clicks.count(), 0);
}

TEST_F(CheckListBoxTest, SettersChangeAndRepaintOnlyOnChange) {
  QSignalSpy changes(box_.model(), &QAbstractItemModel::dataChanged);
  // Each of these only repeats the default value, so none may fire dataChanged or create a record
  // for the entry.
  box_.SetChecked(0, false);
  box_.SetUnavailable(0, false);
  box_.SetState(0, State::cbUnchecked);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_FALSE(box_.HasRecord(0));

  // The first real change creates the record and repaints once; repeating it changes nothing.
  box_.SetChecked(0, true);
  EXPECT_EQ(changes.count(), 1);
  box_.SetChecked(0, true);
  EXPECT_EQ(changes.count(), 1);
  box_.SetItemValue(0, 0);  // a new record's value
  EXPECT_EQ(changes.count(), 1);
  box_.SetItemValue(0, 7);
  EXPECT_EQ(changes.count(), 2);
  // The unavailable flag is a real change, so it counts as the third.
  box_.SetUnavailable(0, true);
  EXPECT_EQ(changes.count(), 3);

  // A grayed entry is not checked: SetChecked(true) checks it.
  box_.SetState(1, State::cbGrayed);
  EXPECT_FALSE(box_.GetChecked(1));
  box_.SetChecked(1, true);
  EXPECT_EQ(box_.GetState(1), State::cbChecked);
}

TEST_F(CheckListBoxTest, EntryRecordsAndTheirDefaults) {
  // With no record, the value reads as -1 and the other fields read as their defaults.
  EXPECT_EQ(box_.GetItemValue(1), -1);
  EXPECT_FALSE(box_.GetUnavailable(1));
  EXPECT_EQ(box_.GetState(1), State::cbUnchecked);
  EXPECT_FALSE(box_.GetItemData(1).isValid());
  box_.SetUnavailable(1, true);
  // Setting any field creates the record, whose value starts at 0 and no longer at -1.
  EXPECT_EQ(box_.GetItemValue(1), 0);
  box_.SetItemValue(1, 12);
  box_.SetItemData(1, QStringLiteral("owner data"));
  EXPECT_EQ(box_.GetItemValue(1), 12);
  EXPECT_EQ(box_.GetItemData(1).toString(), QStringLiteral("owner data"));
  // The record goes with its entry; the entry that moves up keeps its own (none).
  delete box_.takeItem(1);
  EXPECT_EQ(box_.GetItemValue(1), -1);
  EXPECT_FALSE(box_.GetUnavailable(1));
  // After clear, a newly added entry starts with no record.
  box_.clear();
  box_.addItem(QStringLiteral("new"));
  EXPECT_EQ(box_.GetItemValue(0), -1);
}

TEST_F(CheckListBoxTest, IndexOutsideTheEntriesThrows) {
  const std::vector<std::function<void(int)>> operations = {
      [this](int i) { box_.GetChecked(i); },
      [this](int i) { box_.SetChecked(i, true); },
      [this](int i) { box_.GetState(i); },
      [this](int i) { box_.SetState(i, State::cbGrayed); },
      [this](int i) { box_.GetUnavailable(i); },
      [this](int i) { box_.SetUnavailable(i, true); },
      [this](int i) { box_.GetItemValue(i); },
      [this](int i) { box_.SetItemValue(i, 1); },
      [this](int i) { box_.GetItemData(i); },
      [this](int i) { box_.SetItemData(i, 1); },
  };
  // One below the range, one past the last entry, and far past it; every operation must refuse
  // each of them.
  for (const int index : {-1, 3, 1000}) {
    for (std::size_t op = 0; op < operations.size(); ++op) {
      try {
        operations[op](index);
        // Reached only if the call did not throw.
        ADD_FAILURE() << "operation " << op << " accepted index " << index;
      } catch (const std::out_of_range& e) {
        // The message carries the rejected index, so -1 gives "List index out of bounds (-1)".
        EXPECT_EQ(std::string(e.what()),
                  "List index out of bounds (" + std::to_string(index) + ")");
      }
    }
  }
}

TEST_F(CheckListBoxTest, ItemHeightFollowsTheFontUnlessSet) {
  // The default row height is the height of the bounding box of "Wg" in the list's font.
  const int fontHeight = QFontMetrics(box_.font()).boundingRect(QStringLiteral("Wg")).height();
  EXPECT_EQ(box_.visualItemRect(box_.item(0)).height(), fontHeight);
  QFont bigger = box_.font();
  // Doubling the point size makes the change of row height easy to see.
  bigger.setPointSize(bigger.pointSize() * 2);
  box_.setFont(bigger);
  QCoreApplication::processEvents();
  EXPECT_EQ(box_.visualItemRect(box_.item(0)).height(),
            QFontMetrics(bigger).boundingRect(QStringLiteral("Wg")).height());
  // A fixed height overrides the font from then on.
  box_.SetItemHeight(13);
  QCoreApplication::processEvents();
  EXPECT_EQ(box_.visualItemRect(box_.item(1)).height(), 13);
}

}  // namespace
}  // namespace ui
