#pragma once
// A list of rows in the phone's manner, on a vertical scroll view. A data
// source says how many rows each section has and makes the cell for a row;
// a delegate may give a row's height and hears of selections. Cells are made
// by factories registered under reuse identifiers and recycled: only rows in
// view have cells, and a cell scrolled away is handed out again by
// dequeueReusableCell(). With automatic row height a row is as tall as its
// cell's content needs at the table's width; rows not measured yet count
// with the estimated height until they come into view. A tap on a row
// selects it (highlighted) and tells the delegate. Main thread.
//
//   table->registerCell<NoteCell>("NoteCell");
//   table->setDataSource(this);            // numberOfRowsInSection, cellForRowAt
//   table->setRowHeight(TableView::automaticDimension);
//   table->setEstimatedRowHeight(200);
//   table->reloadData();
#include "platform/ui/ScrollView.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace platform::ui {

class TableView;

struct IndexPath {
    int section = 0;
    int row = 0;
    friend bool operator==(const IndexPath&, const IndexPath&) = default;
};

// One row's view. Subclasses put their content on it (a form's widgets in a
// layout, whose height for the table's width is the automatic row height).
class TableViewCell : public QWidget {
    Q_OBJECT
public:
    explicit TableViewCell(QWidget* parent = nullptr);
    ~TableViewCell() override;

    // The identifier it was registered and dequeued under; empty for a cell
    // made without the table.
    QString reuseIdentifier() const { return reuseIdentifier_; }

    bool isSelected() const { return selected_; }
    // Shows or clears the selection highlight; animated, the highlight fades
    // where animations run (see ViewController.h).
    void setSelected(bool selected, bool animated = false);
    // The highlight's strength now: 1 selected, 0 clear, between while fading.
    double highlightLevel() const { return highlight_; }

    // Called before the table hands the cell out again; clears the selection.
    virtual void prepareForReuse();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class TableView;
    QString reuseIdentifier_;
    bool selected_ = false;
    double highlight_ = 0;
    bool separatorVisible_ = true;
    QPointer<QVariantAnimation> fade_;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView& tableView);
    virtual int numberOfRowsInSection(TableView& tableView, int section) = 0;
    // The cell for the row, normally from tableView.dequeueReusableCell().
    // A cell made otherwise becomes the table's; none leaves the row blank.
    virtual TableViewCell* cellForRowAt(TableView& tableView, const IndexPath& indexPath) = 0;
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    // The row's height in points, or TableView::automaticDimension; the
    // default is the table's rowHeight().
    virtual double heightForRowAt(TableView& tableView, const IndexPath& indexPath);
    virtual void didSelectRowAt(TableView& tableView, const IndexPath& indexPath);
};

class TableView : public ScrollView {
    Q_OBJECT
    Q_PROPERTY(double rowHeight READ rowHeight WRITE setRowHeight)
    Q_PROPERTY(double estimatedRowHeight READ estimatedRowHeight WRITE setEstimatedRowHeight)
public:
    // As a row height: as tall as the cell's content needs.
    static constexpr double automaticDimension = -1;

    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

    // Neither is owned; each must outlive the table or unset itself.
    TableViewDataSource* dataSource() const { return dataSource_; }
    void setDataSource(TableViewDataSource* dataSource) { dataSource_ = dataSource; }
    TableViewDelegate* delegate() const { return tableDelegate_; }
    void setDelegate(TableViewDelegate* delegate);

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height);
    double estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(double height);

    bool showsSeparators() const { return separators_; }
    void setShowsSeparators(bool shows);

    using CellFactory = std::function<std::unique_ptr<TableViewCell>()>;
    // Cells dequeued under `identifier` are made by `factory` (the
    // storyboard's prototype cell). A later registration replaces it.
    void registerCell(const QString& identifier, CellFactory factory);
    template <class Cell>
    void registerCell(const QString& identifier)
    {
        registerCell(identifier, [] { return std::make_unique<Cell>(); });
    }

    // A cell for `indexPath`: a recycled one of that identifier (after its
    // prepareForReuse()) or a new one. None, and a console line, when no
    // cell is registered under the identifier.
    TableViewCell* dequeueReusableCell(const QString& identifier, const IndexPath& indexPath);
    // The same, kept only when the cell is a Cell.
    template <class Cell>
    Cell* dequeueReusableCell(const QString& identifier, const IndexPath& indexPath)
    {
        return qobject_cast<Cell*>(dequeueReusableCell(identifier, indexPath));
    }

    // Forgets every row and height, asks the data source again and lays out
    // the rows in view. The selection is cleared.
    void reloadData();

    int numberOfSections() const { return static_cast<int>(sections_.size()); }
    int numberOfRows(int section) const;

    // The cell showing the row; none when the row is out of view.
    TableViewCell* cellForRow(const IndexPath& indexPath) const;
    // The cells in view, top to bottom, and their rows.
    std::vector<TableViewCell*> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    // The row's frame in content coordinates (its height estimated until
    // the row has been in view); null for a row that does not exist.
    QRectF rectForRow(const IndexPath& indexPath) const;
    // The row at a point in the table's own coordinates; none between or after rows.
    std::optional<IndexPath> indexPathForRow(const QPointF& point) const;

    // Scrolls the least that shows the whole row (its top, when the row is
    // taller than the view); nothing for a row that does not exist.
    void scrollToRow(const IndexPath& indexPath);

    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    // Selects the row (no delegate call), as a tap does before telling the delegate.
    void selectRow(const IndexPath& indexPath, bool animated);
    // Clears the selection of the row; animated, its highlight fades.
    void deselectRow(const IndexPath& indexPath, bool animated);

protected:
    void layoutSubviews() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Row {
        double height = 0;
        bool measured = false;
        QPointer<TableViewCell> cell;
    };

    Row* row(const IndexPath& indexPath);
    const Row* row(const IndexPath& indexPath) const;
    // The row's height as known now: fixed, measured, else estimated.
    double currentHeight(const IndexPath& indexPath, const Row& row) const;
    double measuredHeight(TableViewCell& cell) const;
    void enqueue(TableViewCell* cell);
    void forgetHeights();
    void layoutRows();

    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* tableDelegate_ = nullptr;
    double rowHeight_ = 44;
    double estimatedRowHeight_ = 44;
    bool separators_ = true;
    std::map<QString, CellFactory> factories_;
    std::map<QString, std::vector<QPointer<TableViewCell>>> reusable_;
    std::vector<std::vector<Row>> sections_;
    std::optional<IndexPath> selected_;
    bool loaded_ = false;
    int laidOutWidth_ = -1;
    bool layingOut_ = false;
    QPointF pressedAt_;
    bool pressed_ = false;
};

} // namespace platform::ui
