// The tilt table: the model under Qt's model tester, its role table and fill
// rules, and the exclusion check boxes driven by clicks and keys in a view.
#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>
#include <QtGui/QFontMetrics>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableView>
#include <memory>

#include "CheckBoxDelegate.h"
#include "GainsOffsetsTableModel.h"
#include "support/Screenshots.h"

namespace {

// A model of n rows: index i, A = -60 + 2i, B = 0.5i, every third excluded.
void fill(GainsOffsetsTableModel& model, int n) {
  QVector<int> index;
  QVector<float> a, b;
  QVector<bool> exclude;
  for (int i = 0; i < n; ++i) {
    index << i;
    a << -60.0f + 2.0f * i;
    b << 0.5f * i;
    exclude << (i % 3 == 0);
  }
  ASSERT_TRUE(model.setTableData(index, a, b, exclude));
}

// The view as the main window sets it up.
struct TiltView {
  GainsOffsetsTableModel model;
  QTableView view;
  std::unique_ptr<QAbstractItemDelegate> itemDelegate;
  CheckBoxDelegate checkDelegate;

  explicit TiltView(int rows) {
    fill(model, rows);
    view.setModel(&model);
    itemDelegate.reset(model.createItemDelegate());
    for (int c = 0; c < 3; ++c) view.setItemDelegateForColumn(c, itemDelegate.get());
    view.setItemDelegateForColumn(3, &checkDelegate);
    view.resize(480, 320);
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
  }
  QPoint centre(int row, int column) { return view.visualRect(model.index(row, column)).center(); }
  bool excluded(int row) { return model.getExcludedTilts()[row]; }
};

// As a standard vector: Qt's own comparison of two empty lists hands memcmp
// null pointers, which the undefined-behaviour sanitizer reports.
template <typename T>
std::vector<T> asStd(const QVector<T>& v) {
  return std::vector<T>(v.begin(), v.end());
}

}  // namespace

TEST(TiltTable, PassesTheModelTesterThroughRefillsAndRemovals) {
  GainsOffsetsTableModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  fill(model, 5);
  fill(model, 3);
  EXPECT_TRUE(model.removeRows(1, 2));
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.getATilts(), QVector<float>{-60.0f});
  fill(model, 0);
  EXPECT_EQ(model.rowCount(), 0);
  fill(model, 4);
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_TRUE(model.removeRows(0, 0));
  EXPECT_FALSE(model.removeRows(3, 2));
  EXPECT_FALSE(model.removeRows(-1, 1));
  EXPECT_EQ(model.rowCount(), 4);
}

TEST(TiltTable, RoleTable) {
  GainsOffsetsTableModel model;
  fill(model, 4);
  EXPECT_EQ(model.columnCount(), 4);
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
  EXPECT_EQ(model.columnCount(model.index(0, 0)), 0);

  const QModelIndex idx = model.index(2, 0), a = model.index(2, 1), b = model.index(2, 2),
                    ex = model.index(3, 3);
  for (int role : {int(Qt::DisplayRole), int(Qt::EditRole)}) {
    EXPECT_EQ(model.data(idx, role).typeId(), QMetaType::Int);
    EXPECT_EQ(model.data(idx, role).toInt(), 2);
    EXPECT_EQ(model.data(a, role).typeId(), QMetaType::Float);
    EXPECT_FLOAT_EQ(model.data(a, role).toFloat(), -56.0f);
    EXPECT_FLOAT_EQ(model.data(b, role).toFloat(), 1.0f);
    EXPECT_EQ(model.data(ex, role).typeId(), QMetaType::Bool);
    EXPECT_TRUE(model.data(ex, role).toBool());
  }
  EXPECT_EQ(model.data(ex, Qt::CheckStateRole).toInt(), int(Qt::Checked));
  EXPECT_EQ(model.data(model.index(1, 3), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
  EXPECT_FALSE(model.data(a, Qt::CheckStateRole).isValid());
  for (int c = 0; c < 4; ++c) {
    const QModelIndex cell = model.index(0, c);
    EXPECT_EQ(model.data(cell, Qt::TextAlignmentRole).toInt(), 130);
    EXPECT_EQ(model.flags(cell), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_FALSE(model.data(cell, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.data(cell, Qt::FontRole).isValid());
  }
  EXPECT_FALSE(model.data(QModelIndex()).isValid());
  EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);

  // Headers: horizontal display texts only; the vertical header shows none.
  const char* headers[] = {"Index", "X Tilts", "Y Tilts", "Exclude Tilt"};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), headers[c]);
    EXPECT_FALSE(model.headerData(c, Qt::Horizontal, Qt::ToolTipRole).isValid());
  }
  EXPECT_FALSE(model.headerData(4, Qt::Horizontal).isValid());
  EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
  EXPECT_FALSE(model.setHeaderData(0, Qt::Horizontal, "x"));

  // Size hint: room for the longer of "11." and the header, framed like a
  // combo box; wider for the longer header.
  const QFontMetrics fm(QApplication::font());
  const QSize hint1 = model.data(model.index(0, 1), Qt::SizeHintRole).toSize();
  const QSize hint3 = model.data(model.index(0, 3), Qt::SizeHintRole).toSize();
  EXPECT_GE(hint1.width(), fm.horizontalAdvance("X Tilts"));
  EXPECT_GE(hint1.height(), fm.height());
  EXPECT_GT(hint3.width(), hint1.width());
}

TEST(TiltTable, SetDataRules) {
  GainsOffsetsTableModel model;
  fill(model, 3);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

  // Other roles change nothing and still report success.
  EXPECT_TRUE(model.setData(model.index(1, 1), 5.0f, Qt::DisplayRole));
  EXPECT_FLOAT_EQ(model.getATilts()[1], -58.0f);
  EXPECT_EQ(changed.count(), 0);

  EXPECT_TRUE(model.setData(model.index(1, 0), 7, Qt::EditRole));
  EXPECT_TRUE(model.setData(model.index(1, 1), 12.5f, Qt::EditRole));
  EXPECT_TRUE(model.setData(model.index(1, 2), -3.25f, Qt::EditRole));
  EXPECT_TRUE(model.setData(model.index(1, 3), true, Qt::EditRole));
  EXPECT_EQ(model.data(model.index(1, 0)).toInt(), 7);
  EXPECT_FLOAT_EQ(model.getATilts()[1], 12.5f);
  EXPECT_FLOAT_EQ(model.getBTilts()[1], -3.25f);
  EXPECT_TRUE(model.getExcludedTilts()[1]);
  ASSERT_EQ(changed.count(), 4);
  // Each change names its own cell only.
  EXPECT_EQ(changed[3][0].value<QModelIndex>(), model.index(1, 3));
  EXPECT_EQ(changed[3][1].value<QModelIndex>(), model.index(1, 3));

  EXPECT_FALSE(model.setData(QModelIndex(), 1, Qt::EditRole));
}

TEST(TiltTable, FillRules) {
  GainsOffsetsTableModel model;
  fill(model, 3);
  // Columns of unequal length are refused and leave the table as it was.
  EXPECT_FALSE(model.setTableData({0, 1}, {1.0f, 2.0f}, {1.0f}, {false, false}));
  EXPECT_FALSE(model.setTableData({0, 1}, {1.0f, 2.0f}, {1.0f, 2.0f}, {false}));
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_FLOAT_EQ(model.getATilts()[2], -56.0f);

  // Angle lists: the shorter is padded with zeros, an empty one is all zeros.
  struct Case {
    QVector<float> a, b, wantA, wantB;
  };
  const Case cases[] = {
      {{-60, -58, -56}, {1, 2}, {-60, -58, -56}, {1, 2, 0}},
      {{-60}, {1, 2, 3}, {-60, 0, 0}, {1, 2, 3}},
      {{-60, -58}, {}, {-60, -58}, {0, 0}},
      {{}, {5, 6}, {0, 0}, {5, 6}},
      {{}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    model.setTiltAngles(c.a, c.b);
    EXPECT_EQ(asStd(model.getATilts()), asStd(c.wantA));
    EXPECT_EQ(asStd(model.getBTilts()), asStd(c.wantB));
    EXPECT_EQ(model.rowCount(), c.wantA.size());
    EXPECT_EQ(asStd(model.getExcludedTilts()), std::vector<bool>(c.wantA.size(), false));
    for (int i = 0; i < model.rowCount(); ++i) EXPECT_EQ(model.data(model.index(i, 0)).toInt(), i);
  }
}

TEST(TiltTable, ClicksToggleInsideTheBoxOnly) {
  TiltView t(6);
  QWidget* viewport = t.view.viewport();
  ASSERT_FALSE(t.excluded(1));

  // A left click in the middle of the cell toggles on release.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, t.centre(1, 3));
  EXPECT_TRUE(t.excluded(1));
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, t.centre(1, 3));
  EXPECT_FALSE(t.excluded(1));

  // The right button, or a click beside the box, leaves the flag alone.
  QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, t.centre(1, 3));
  EXPECT_FALSE(t.excluded(1));
  const QRect cell = t.view.visualRect(t.model.index(1, 3));
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(cell.left() + 2, cell.center().y()));
  EXPECT_FALSE(t.excluded(1));

  // A click on another column toggles nothing.
  const QVector<bool> before = t.model.getExcludedTilts();
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, t.centre(1, 1));
  EXPECT_EQ(t.model.getExcludedTilts(), before);

  // A double click (press, release, press, double click, release): the
  // first release toggles and the double click is consumed, so the view opens
  // nothing. Qt 6's view hands the closing release to no delegate, so the
  // flag ends toggled once.
  QSignalSpy changed(&t.model, &QAbstractItemModel::dataChanged);
  const QPoint box = t.centre(2, 3);
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, box);
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, box);
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, box);
  QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, box);
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, box);
  EXPECT_TRUE(t.excluded(2));
  EXPECT_EQ(changed.count(), 1);
}

TEST(TiltTable, SpaceTogglesTheCurrentExcludeCellOnly) {
  TiltView t(6);
  t.view.setFocus();
  t.view.setCurrentIndex(t.model.index(4, 3));
  ASSERT_FALSE(t.excluded(4));
  QTest::keyClick(&t.view, Qt::Key_Space);
  EXPECT_TRUE(t.excluded(4));
  QTest::keyClick(&t.view, Qt::Key_Space);
  EXPECT_FALSE(t.excluded(4));
  // Other keys do nothing.
  QTest::keyClick(&t.view, Qt::Key_X);
  EXPECT_FALSE(t.excluded(4));

  t.view.setCurrentIndex(t.model.index(4, 2));
  const QVector<bool> before = t.model.getExcludedTilts();
  QTest::keyClick(&t.view, Qt::Key_Space);
  EXPECT_EQ(t.model.getExcludedTilts(), before);
}

TEST(TiltTable, ItemDelegateParsesLineEditsAndKeepsBadText) {
  GainsOffsetsTableModel model;
  fill(model, 3);
  std::unique_ptr<QAbstractItemDelegate> delegate(model.createItemDelegate());
  QLineEdit editor;

  delegate->setEditorData(&editor, model.index(2, 1));
  EXPECT_EQ(editor.text(), "-56");

  struct Case {
    int column;
    const char* text;
    double want;  // the cell afterwards
  };
  const Case cases[] = {
      {0, "12", 12}, {0, "1.5", 12}, {0, "x", 12}, {1, "-42.5", -42.5}, {1, "abc", -42.5},
      {1, "inf", -42.5}, {2, "3.75", 3.75},
  };
  for (const Case& c : cases) {
    editor.setText(c.text);
    delegate->setModelData(&editor, &model, model.index(0, c.column));
    EXPECT_DOUBLE_EQ(model.data(model.index(0, c.column)).toDouble(), c.want) << c.text;
  }
}

TEST(TiltTableScreenshot, TableWithExcludedTilts) {
  TiltView t(12);
  t.view.horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  t.view.resizeColumnsToContents();
  t.view.resize(420, 380);
  t.view.setWindowTitle("Tilts");
  EXPECT_TRUE(takeScreenshot(&t.view, "tilt_table"));
  // Every column whole in the picture, with excluded rows among the others.
  QHeaderView* header = t.view.horizontalHeader();
  for (int column = 0; column < header->count(); ++column) {
    EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column), t.view.viewport()->width());
  }
  EXPECT_GT(t.model.getExcludedTilts().count(true), 0);
  EXPECT_GT(t.model.getExcludedTilts().count(false), 0);
}
