/*
 * Holds the tilt table as four parallel vectors, one entry per row: index, the two tilt angles and
 * the exclusion flag. m_RowCount mirrors their length and is changed only between the begin and
 * end calls of removeRows and setTableData, so views are told of every change in size.
 * setTableData replaces the whole table after emptying it, and setTiltAngles builds the four
 * columns from two angle lists and passes them through setTableData. Every valid cell reports
 * right-aligned text and a size hint taken from the application style.
 */
#include "GainsOffsetsTableModel.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>

#include <algorithm>

#include "GainsOffsetsItemDelegate.h"

GainsOffsetsTableModel::GainsOffsetsTableModel(QObject* parent)
    : QAbstractTableModel(parent), m_ColumnCount(4), m_RowCount(0) {}

int GainsOffsetsTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_RowCount;
}

int GainsOffsetsTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_ColumnCount;
}

QVariant GainsOffsetsTableModel::data(const QModelIndex& index, int role) const {
  // Rows are checked against m_RowCount, which setTableData keeps equal to each vector's size.
  if (!index.isValid() || index.row() >= m_RowCount || index.column() >= m_ColumnCount) {
    return QVariant();
  }
  const int row = index.row();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      switch (index.column()) {
        case IndexColumn:
          // The exclusion column answers DisplayRole and EditRole with its bool, besides the check
          // state below.
          return m_Index[row];
        case ATiltsColumn:
          return m_ATilts[row];
        case BTiltsColumn:
          return m_BTilts[row];
        case ExcludeColumn:
          return m_ExcludeTilt[row];
      }
      break;
    case Qt::CheckStateRole:
      // A check state, not a bare bool: a bool true would read as
      // Qt::PartiallyChecked to every reader of this role.
      if (index.column() == ExcludeColumn) {
        return static_cast<int>(m_ExcludeTilt[row] ? Qt::Checked : Qt::Unchecked);
      }
      break;
    case Qt::TextAlignmentRole:
      return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::SizeHintRole:
      // sizeHint calls data for FontRole, which reaches the default branch and yields an invalid
      // value, so the application font is used.
      return sizeHint(index);
    default:
      break;
  }
  return QVariant();
}

// The size a cell asks for: room for a short number ("11.") or for the
// column's header text when that is longer, framed like a combo box of the
// application style.
QVariant GainsOffsetsTableModel::sizeHint(const QModelIndex& index) const {
  QString text = QStringLiteral("11.");
  const QString header = headerData(index.column(), Qt::Horizontal, Qt::DisplayRole).toString();
  // Example: "Exclude Tilt" has 12 characters against 3, so that column is sized for its header;
  // each of the four headers here is longer than "11.".
  if (header.length() > text.length()) text = header;
  const QVariant fontValue = data(index, Qt::FontRole);
  const QFont font = fontValue.isValid() ? qvariant_cast<QFont>(fontValue) : QApplication::font();
  const QFontMetrics metrics(font);
  const QSize textSize(metrics.horizontalAdvance(text), metrics.height());
  QStyleOptionFrame option;
  return QApplication::style()->sizeFromContents(QStyle::CT_ComboBox, &option, textSize);
}

bool GainsOffsetsTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // The row bound is m_ATilts.size(), which equals m_RowCount after setTableData and removeRows.
  if (!index.isValid() || index.row() >= m_ATilts.size() || index.column() >= m_ColumnCount) {
    return false;
  }
  // Any other role is reported as handled, but it changes nothing and emits no dataChanged.
  if (role != Qt::EditRole) return true;
  const int row = index.row();
  switch (index.column()) {
    case IndexColumn:
      m_Index[row] = value.toInt();
      break;
    case ATiltsColumn:
      m_ATilts[row] = value.toFloat();
      break;
    case BTiltsColumn:
      m_BTilts[row] = value.toFloat();
      break;
    case ExcludeColumn:
      m_ExcludeTilt[row] = value.toBool();
      break;
  }
  emit dataChanged(index, index);
  return true;
}

QVariant GainsOffsetsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  switch (section) {
    case IndexColumn:
      return QStringLiteral("Index");
    case ATiltsColumn:
      return QStringLiteral("X Tilts");
    case BTiltsColumn:
      return QStringLiteral("Y Tilts");
    case ExcludeColumn:
      return QStringLiteral("Exclude Tilt");
  }
  return QVariant();
}

bool GainsOffsetsTableModel::setHeaderData(int, Qt::Orientation, const QVariant&, int) { return false; }

bool GainsOffsetsTableModel::removeRows(int row, int count, const QModelIndex& parent) {
  Q_UNUSED(parent);
  // A count of zero or less succeeds without doing anything, so setTableData can empty a table
  // that is already empty.
  if (count <= 0) return true;
  // Rows outside the table are refused rather than cut from the columns.
  if (row < 0 || row > m_RowCount - count) return false;
  beginRemoveRows(QModelIndex(), row, row + count - 1);
  m_Index.remove(row, count);
  m_ATilts.remove(row, count);
  m_BTilts.remove(row, count);
  m_ExcludeTilt.remove(row, count);
  // Read from a vector after the removal, so the count matches the vectors' length.
  m_RowCount = static_cast<int>(m_ATilts.size());
  endRemoveRows();
  return true;
}

Qt::ItemFlags GainsOffsetsTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // No cell is editable, so a view opens no editor on its own; values change only through setData
  // or setTableData.
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QAbstractItemDelegate* GainsOffsetsTableModel::createItemDelegate() { return new GainsOffsetsItemDelegate(); }

bool GainsOffsetsTableModel::setTableData(QVector<int> index, QVector<float> a, QVector<float> b,
                                          QVector<bool> exclude) {
  const qsizetype n = index.size();
  // Unequal lengths return false before anything is removed, so the old table stays as it was.
  if (a.size() != n || b.size() != n || exclude.size() != n) return false;
  // Emptying first gives views a removal and then an insertion; with n == 0 the table is left
  // empty.
  removeRows(0, rowCount());
  if (n > 0) {
    beginInsertRows(QModelIndex(), 0, static_cast<int>(n - 1));
    m_Index = index;
    m_ATilts = a;
    m_BTilts = b;
    m_ExcludeTilt = exclude;
    m_RowCount = static_cast<int>(n);
    endInsertRows();
  }
  return true;
}

void GainsOffsetsTableModel::setTiltAngles(const QVector<float>& a, const QVector<float>& b) {
  // Example: a with 3 angles and b empty give n = 3, indices 0, 1, 2, and b padded to 0, 0, 0.
  const qsizetype n = std::max(a.size(), b.size());
  QVector<int> index(n);
  for (qsizetype i = 0; i < n; ++i) index[i] = static_cast<int>(i);
  QVector<float> paddedA = a;
  QVector<float> paddedB = b;
  paddedA.resize(n, 0.0f);
  paddedB.resize(n, 0.0f);
  // The lengths are equal by construction, so setTableData accepts the data and its result is not
  // checked.
  setTableData(index, paddedA, paddedB, QVector<bool>(n, false));
}
