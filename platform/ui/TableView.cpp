/*
 * Keeps one Row per data-source row in sections_: its height state and, only while in view, a
 * cell. layoutRows() walks every row top to bottom, summing heights. It asks the data source for
 * cells of rows entering the view, measures each once, and places them. Cells leaving the view go
 * to per-identifier pools that dequeueReusableCell() draws from, and the sum becomes the content
 * height. ScrollView calls layoutSubviews() on every scroll and resize; it loads the data the
 * first time and forgets measured heights when the width changes. A press and release within
 * tapSlop selects the row and tells the delegate.
 */
#include "platform/ui/TableView.h"

#include "platform/foundation/Log.h"
#include "platform/ui/ViewController.h"

#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace platform::ui {
namespace {
// The phone's deselection fade.
constexpr int fadeMilliseconds = 300;
// Farther than this between press and release is a drag, not a tap.
constexpr double tapSlop = 10;
constexpr double separatorInset = 16;
const QColor highlightColor(209, 209, 214);
const QColor separatorColor(198, 198, 200);
} // namespace

// --- Cell -------------------------------------------------------------------

TableViewCell::TableViewCell(QWidget* parent) : QWidget(parent) {}

TableViewCell::~TableViewCell() = default;

void TableViewCell::setSelected(bool selected, bool animated)
{
    // selected_ changes at once; highlight_ follows, possibly over a fade.
    selected_ = selected;
    const double target = selected ? 1.0 : 0.0;
    // Any running fade stops, so only one animation drives highlight_.
    if (fade_) fade_->stop();
    // The level jumps when not animated, when animations are off or hidden, or when it is already
    // at the target.
    if (!animated || !areAnimationsEnabled() || !isVisible() || highlight_ == target) {
        highlight_ = target;
        update();
        return;
    }
    auto* fade = new QVariantAnimation(this);
    // Starts from the current level, so reversing mid-fade continues from the partial highlight.
    fade->setStartValue(highlight_);
    fade->setEndValue(target);
    fade->setDuration(fadeMilliseconds);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        highlight_ = value.toDouble();
        update();
    });
    fade_ = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Not animated, so a recycled cell shows no leftover highlight.
void TableViewCell::prepareForReuse() { setSelected(false); }

void TableViewCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (highlight_ > 0) {
        QColor highlight = highlightColor;
        // The gray is drawn over white at the highlight level: 0.5 mid-fade gives half strength.
        highlight.setAlphaF(static_cast<float>(highlight_));
        painter.fillRect(rect(), highlight);
    }
    // A hairline: one device pixel at any scale.
    const double hairline = 1.0 / devicePixelRatioF();
    if (separatorVisible_)
        painter.fillRect(QRectF(separatorInset, height() - hairline, width(), hairline), separatorColor);
}

// --- Data source and delegate defaults ---------------------------------------

int TableViewDataSource::numberOfSections(TableView&) { return 1; }

// With a delegate set, rowHeight() still applies unless heightForRowAt is overridden.
double TableViewDelegate::heightForRowAt(TableView& tableView, const IndexPath&) { return tableView.rowHeight(); }

void TableViewDelegate::didSelectRowAt(TableView&, const IndexPath&) {}

// --- Table --------------------------------------------------------------------

TableView::TableView(QWidget* parent) : ScrollView(parent) {}

TableView::~TableView()
{
    dataSource_ = nullptr;
    tableDelegate_ = nullptr;
}

void TableView::setDelegate(TableViewDelegate* delegate)
{
    tableDelegate_ = delegate;
    // The same object is kept twice: typed for table calls, and in the base class for scroll
    // notifications.
    ScrollView::setDelegate(delegate);
}

void TableView::setRowHeight(double height)
{
    rowHeight_ = height;
    // A fixed height change invalidates every measurement and relays the rows.
    forgetHeights();
}

void TableView::setEstimatedRowHeight(double height)
{
    estimatedRowHeight_ = height;
    // The estimate only affects unmeasured rows, so measurements are kept.
    layoutRows();
}

void TableView::setShowsSeparators(bool shows)
{
    separators_ = shows;
    // Only cells in view are updated; cells made later get the flag in layoutRows().
    for (TableViewCell* cell : visibleCells()) {
        cell->separatorVisible_ = shows;
        cell->update();
    }
}

void TableView::registerCell(const QString& identifier, CellFactory factory)
{
    factories_[identifier] = std::move(factory);
}

TableViewCell* TableView::dequeueReusableCell(const QString& identifier, const IndexPath&)
{
    auto& pool = reusable_[identifier];
    while (!pool.empty()) {
        // Pool entries are QPointers: a cell deleted elsewhere reads null and is skipped.
        QPointer<TableViewCell> cell = pool.back();
        pool.pop_back();
        if (!cell) continue;
        cell->prepareForReuse();
        return cell;
    }
    const auto factory = factories_.find(identifier);
    // An identifier with no factory, or an empty one, yields none.
    if (factory == factories_.end() || !factory->second) {
        platform::log(QStringLiteral("No table cell is registered under the identifier \"%1\"").arg(identifier));
        return nullptr;
    }
    std::unique_ptr<TableViewCell> made = factory->second();
    if (!made) return nullptr;
    made->reuseIdentifier_ = identifier;
    // A new cell is hidden on the content plane, which owns it as its Qt parent; layoutRows()
    // shows it once placed.
    made->hide();
    made->setParent(contentView());
    return made.release();
}

void TableView::reloadData()
{
    // Set first, so layoutSubviews() does not load the data again.
    loaded_ = true;
    // Current cells go back to their pools before the rows are dropped, so the new rows can reuse
    // them.
    for (auto& section : sections_)
        for (Row& row : section)
            if (row.cell) enqueue(row.cell);
    sections_.clear();
    selected_.reset();
    if (dataSource_) {
        // Negative counts from the data source count as zero.
        const int sections = std::max(0, dataSource_->numberOfSections(*this));
        sections_.resize(static_cast<size_t>(sections));
        for (int s = 0; s < sections; ++s)
            sections_[static_cast<size_t>(s)].resize(
                static_cast<size_t>(std::max(0, dataSource_->numberOfRowsInSection(*this, s))));
    }
    layoutRows();
}

int TableView::numberOfRows(int section) const
{
    // An out-of-range section has no rows, which also makes row() return null for it.
    if (section < 0 || section >= numberOfSections()) return 0;
    return static_cast<int>(sections_[static_cast<size_t>(section)].size());
}

TableView::Row* TableView::row(const IndexPath& indexPath)
{
    if (indexPath.row < 0 || indexPath.row >= numberOfRows(indexPath.section)) return nullptr;
    return &sections_[static_cast<size_t>(indexPath.section)][static_cast<size_t>(indexPath.row)];
}

const TableView::Row* TableView::row(const IndexPath& indexPath) const
{
    // The const overload reuses the non-const lookup; nothing is modified through it.
    return const_cast<TableView*>(this)->row(indexPath);
}

TableViewCell* TableView::cellForRow(const IndexPath& indexPath) const
{
    const Row* r = row(indexPath);
    return r ? r->cell.data() : nullptr;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const
{
    std::vector<IndexPath> out;
    for (int s = 0; s < numberOfSections(); ++s)
        for (int r = 0; r < numberOfRows(s); ++r)
            if (sections_[static_cast<size_t>(s)][static_cast<size_t>(r)].cell) out.push_back({s, r});
    return out;
}

std::vector<TableViewCell*> TableView::visibleCells() const
{
    std::vector<TableViewCell*> out;
    for (const IndexPath& indexPath : indexPathsForVisibleRows()) out.push_back(cellForRow(indexPath));
    return out;
}

double TableView::currentHeight(const IndexPath& indexPath, const Row& row) const
{
    // The delegate's height takes precedence over rowHeight_; a negative value means automatic.
    const double fixed = tableDelegate_ ? tableDelegate_->heightForRowAt(*const_cast<TableView*>(this), indexPath)
                                        : rowHeight_;
    if (fixed >= 0) return fixed;
    if (row.measured) return row.height;
    // Example with automatic height and an estimate of 200: an unmeasured row is 200 and a row
    // measured at 87 is 87. A negative estimate falls back to 44.
    return estimatedRowHeight_ >= 0 ? estimatedRowHeight_ : 44;
}

double TableView::measuredHeight(TableViewCell& cell) const
{
    // The height its content needs at the table's width, as Auto Layout
    // would work it out; a cell without a layout keeps its own height.
    QLayout* layout = cell.layout();
    if (!layout) return cell.height();
    // Activation brings the layout's size hints up to date before they are read.
    layout->activate();
    // A layout whose height depends on width, such as one with wrapping text, is asked at the
    // table's width.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width())
                                                   : layout->totalSizeHint().height();
    return std::max(height, layout->totalMinimumSize().height());
}

QRectF TableView::rectForRow(const IndexPath& indexPath) const
{
    // Heights are summed from the top, so the cost grows with the number of rows before the
    // target.
    double y = 0;
    for (int s = 0; s < numberOfSections(); ++s) {
        for (int r = 0; r < numberOfRows(s); ++r) {
            const IndexPath here{s, r};
            const double height = currentHeight(here, sections_[static_cast<size_t>(s)][static_cast<size_t>(r)]);
            if (here == indexPath) return QRectF(0, y, width(), height);
            y += height;
        }
    }
    return {};
}

std::optional<IndexPath> TableView::indexPathForRow(const QPointF& point) const
{
    if (point.x() < 0 || point.x() >= width()) return std::nullopt;
    // The point is in view coordinates; adding the vertical offset turns it into a content
    // position.
    const double at = point.y() + contentOffset().y();
    double y = 0;
    for (int s = 0; s < numberOfSections(); ++s) {
        for (int r = 0; r < numberOfRows(s); ++r) {
            const IndexPath here{s, r};
            const double height = currentHeight(here, sections_[static_cast<size_t>(s)][static_cast<size_t>(r)]);
            if (at >= y && at < y + height) return here;
            y += height;
        }
    }
    return std::nullopt;
}

void TableView::scrollToRow(const IndexPath& indexPath)
{
    // Rows not yet in view count with their estimated height: as rows come
    // into view and are measured, the row moves, so scroll until it stays.
    for (int pass = 0; pass <= numberOfRows(indexPath.section) + 1; ++pass) {
        const QRectF frame = rectForRow(indexPath);
        if (frame.isNull()) return;
        double y = contentOffset().y();
        // The bottom check runs first and the top check second, so for a row taller than the view
        // its top wins.
        if (frame.bottom() > y + height()) y = frame.bottom() - height();
        if (frame.top() < y) y = frame.top();
        y = std::clamp(y, 0.0, std::max(0.0, contentSize().height() - height()));
        if (y == contentOffset().y()) return;
        // A non-animated move relays the rows at once through layoutSubviews(), so the next pass
        // sees the newly measured heights.
        setContentOffset(QPointF(contentOffset().x(), y));
    }
}

void TableView::selectRow(const IndexPath& indexPath, bool animated)
{
    // A row that does not exist is ignored.
    if (!row(indexPath)) return;
    // Only one row is selected at a time; the previous one is cleared first.
    if (selected_ && *selected_ != indexPath) deselectRow(*selected_, animated);
    selected_ = indexPath;
    // A row out of view only records the selection; layoutRows() applies it when the row's cell is
    // made.
    if (TableViewCell* cell = cellForRow(indexPath)) cell->setSelected(true, animated);
}

void TableView::deselectRow(const IndexPath& indexPath, bool animated)
{
    // Deselecting a row that is not the selected one leaves selected_ alone but still clears that
    // row's cell highlight.
    if (selected_ == indexPath) selected_.reset();
    if (TableViewCell* cell = cellForRow(indexPath)) cell->setSelected(false, animated);
}

void TableView::enqueue(TableViewCell* cell)
{
    cell->hide();
    // A cell without a reuse identifier, made outside dequeueReusableCell(), is deleted rather
    // than pooled.
    if (cell->reuseIdentifier_.isEmpty()) {
        cell->deleteLater();
        return;
    }
    reusable_[cell->reuseIdentifier_].push_back(cell);
}

void TableView::forgetHeights()
{
    for (auto& section : sections_)
        for (Row& row : section) row.measured = false;
    // Rows in view are measured again during this layout.
    layoutRows();
}

void TableView::layoutSubviews()
{
    // The first layout with a data source loads the data instead.
    if (!loaded_ && dataSource_) {
        reloadData();
        return;
    }
    // Measured heights depend on the width, so a new width forgets them; forgetHeights() also lays
    // out the rows.
    if (width() != laidOutWidth_) {
        laidOutWidth_ = width();
        forgetHeights();
        return;
    }
    layoutRows();
}

void TableView::layoutRows()
{
    // Cells are made and measured only for rows in view; a row's measured
    // height replaces its estimate and moves the rows below it.
    if (layingOut_) return;
    layingOut_ = true;
    const double top = contentOffset().y();
    const double bottom = top + height();
    double y = 0;
    for (int s = 0; s < numberOfSections(); ++s) {
        for (int r = 0; r < numberOfRows(s); ++r) {
            const IndexPath indexPath{s, r};
            Row& row = sections_[static_cast<size_t>(s)][static_cast<size_t>(r)];
            double height = currentHeight(indexPath, row);
            // Overlap is half-open: a row spanning 0 to 44 is out of view when the top is at 44.
            const bool inView = y < bottom && y + height > top;
            if (inView && !row.cell && dataSource_) {
                TableViewCell* cell = dataSource_->cellForRowAt(*this, indexPath);
                if (cell) {
                    // A cell the data source made without dequeuing is moved onto the content
                    // plane.
                    if (cell->parentWidget() != contentView()) cell->setParent(contentView());
                    cell->separatorVisible_ = separators_;
                    // The cell's highlight is restored from the table's selection, without a fade.
                    cell->setSelected(selected_ == indexPath);
                    row.cell = cell;
                }
            }
            if (inView && row.cell) {
                if (!row.measured) {
                    row.height = measuredHeight(*row.cell);
                    row.measured = true;
                    // The height is recomputed after measuring; a fixed height still wins. Rows
                    // below move because y advances by the new value.
                    height = currentHeight(indexPath, row);
                }
                row.cell->setGeometry(QRectF(0, y, width(), height).toRect());
                row.cell->show();
            }
            // Visibility is rechecked with the possibly new height, so a row measured out of view
            // gives up its cell at once.
            if (row.cell && !(y < bottom && y + height > top)) {
                enqueue(row.cell);
                row.cell = nullptr;
            }
            y += height;
        }
    }
    // The content height is the sum of all rows, with estimates for rows not seen yet.
    setContentSize(QSizeF(width(), y));
    layingOut_ = false;
}

void TableView::mousePressEvent(QMouseEvent* event)
{
    // The base class starts the drag; the table also records a possible tap.
    ScrollView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    pressedAt_ = event->position();
}

void TableView::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class ends the drag, which may start a paging settle, before the tap check.
    ScrollView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    const QPointF at = event->position();
    // Example: moving 6 right and 5 down gives a Manhattan distance of 11, which is over 10, so
    // this is a drag and selects nothing.
    if ((at - pressedAt_).manhattanLength() > tapSlop) return;
    const auto indexPath = indexPathForRow(at);
    if (!indexPath) return;
    // The row is selected without a fade before the delegate is told.
    selectRow(*indexPath, false);
    // The delegate may present a screen or reload; nothing of this table is used after.
    if (tableDelegate_) tableDelegate_->didSelectRowAt(*this, *indexPath);
}

} // namespace platform::ui
