#pragma once

#include <QtCore/QAbstractTableModel>
#include <QtCore/QVector>

class QAbstractItemDelegate;

// The tilt table of the main window: one row per image of the input series
// with its index, the tilt angles of the two axes and whether the image is
// left out of the reconstruction. No cell is editable in the view; the
// exclusion flags are toggled through CheckBoxDelegate.
class GainsOffsetsTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { IndexColumn = 0, ATiltsColumn = 1, BTiltsColumn = 2, ExcludeColumn = 3 };

  explicit GainsOffsetsTableModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role = Qt::EditRole) override;
  bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // A new delegate for the index and angle columns, owned by the caller.
  virtual QAbstractItemDelegate* createItemDelegate();

  // Replaces the whole table by the four columns. The vectors must be of one
  // length; otherwise nothing changes and the result is false.
  bool setTableData(QVector<int> index, QVector<float> a, QVector<float> b, QVector<bool> exclude);

  // Fills the table from two lists of tilt angles: one row per angle of the
  // longer list, numbered from 0, the shorter list padded with zeros (an
  // axis without angles reads as all zeros) and no image excluded.
  void setTiltAngles(const QVector<float>& a, const QVector<float>& b);

  QVector<float> getATilts() const { return m_ATilts; }
  QVector<float> getBTilts() const { return m_BTilts; }
  QVector<bool> getExcludedTilts() const { return m_ExcludeTilt; }

 private:
  QVariant sizeHint(const QModelIndex& index) const;

  int m_ColumnCount;
  int m_RowCount;
  QVector<int> m_Index;
  QVector<float> m_ATilts;
  QVector<float> m_BTilts;
  QVector<bool> m_ExcludeTilt;
};
