/*
 * Shows the data source's components as side-by-side QListWidget columns, built lazily. showEvent
 * and every query call ensureLoaded, which runs reloadAllComponents on first need. A reload
 * resizes columns_ to the component count and refills each column with delegate titles. It keeps
 * each column's previous selection when that row still exists. A user's click is mapped back to
 * its column index and reported to the delegate through didSelectRow; selectRow changes the
 * selection without telling the delegate.
 */
#include "platform/ui/PickerView.h"

#include "platform/ui/Font.h"

#include <algorithm>
#include <QListWidget>
#include <QPainter>

namespace platform::ui {

// The default title is none, which shows as an empty row.
std::optional<QString> PickerViewDelegate::titleForRow(PickerView&, int, int) { return std::nullopt; }

void PickerViewDelegate::didSelectRow(PickerView&, int, int) {}

PickerView::PickerView(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
}

PickerView::~PickerView() = default;

void PickerView::showEvent(QShowEvent* event)
{
    ensureLoaded();
    QWidget::showEvent(event);
}

void PickerView::resizeEvent(QResizeEvent* event)
{
    placeColumns();
    QWidget::resizeEvent(event);
}

void PickerView::placeColumns()
{
    // Equal columns side by side below the top hairline, set at once (not
    // through a layout) so that rows have their places as soon as the
    // picker has its size.
    const QRect area = rect().adjusted(8, 1, -8, 0);
    // Integer division spreads the remainder. An area 100 wide split into 3 columns gives widths
    // 33, 33 and 34. With no columns the loop never divides.
    const int count = static_cast<int>(columns_.size());
    for (int i = 0; i < count; ++i) {
        const int left = area.left() + area.width() * i / count;
        const int right = area.left() + area.width() * (i + 1) / count;
        columns_[i]->setGeometry(left, area.top(), right - left, area.height());
    }
}

void PickerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the background, then draws the one-pixel hairline that placeColumns leaves uncovered
    // by insetting the area by 1 at the top.
    painter.fillRect(rect(), QColor(0xF7, 0xF7, 0xF7));
    painter.fillRect(QRect(0, 0, width(), 1), QColor(0xC8, 0xC7, 0xCC));
}

void PickerView::ensureLoaded()
{
    if (!loaded_) reloadAllComponents();
}

void PickerView::reloadAllComponents()
{
    // Set before the data source is asked, so a query from it back into the picker does not start
    // a second reload.
    loaded_ = true;
    // No data source means zero components, and a negative count is treated as zero.
    const int components = dataSource_ ? std::max(0, dataSource_->numberOfComponents(*this)) : 0;
    while (static_cast<int>(columns_.size()) > components) {
        // Deleting the list also removes it from the picker.
        delete columns_.back();
        columns_.pop_back();
    }
    while (static_cast<int>(columns_.size()) < components) {
        auto* list = new QListWidget(this);
        list->setFrameShape(QFrame::NoFrame);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setUniformItemSizes(true);
        list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; color: #000000; }"
                                           "QListWidget::item:selected { background: #E3E3E8; color: #000000;"
                                           " border-radius: 8px; }"));
        if (const auto font = fontNamed(QStringLiteral("NorvaneSansApp-Regular"), 20)) list->setFont(*font);
        // clicked fires only on user clicks, not on setCurrentRow. The captured list is looked up
        // at click time to find its current index.
        connect(list, &QAbstractItemView::clicked, this,
                [this, list](const QModelIndex& index) { rowTouched(list, index.row()); });
        list->show();
        columns_.push_back(list);
    }
    placeColumns();
    for (int component = 0; component < components; ++component) {
        QListWidget* list = columns_[component];
        // Read before clear, which drops the current row.
        const int previous = list->currentRow();
        list->clear();
        const int rows = std::max(0, dataSource_->numberOfRowsInComponent(*this, component));
        for (int row = 0; row < rows; ++row) {
            const auto title = delegate_ ? delegate_->titleForRow(*this, row, component) : std::nullopt;
            auto* item = new QListWidgetItem(title.value_or(QString()), list);
            item->setTextAlignment(Qt::AlignCenter);
            // Width 0 leaves the width to the list; only the height is fixed at rowHeight.
            item->setSizeHint(QSize(0, rowHeight));
        }
        // Keeps the previous row if it is still in range, else selects the first. An empty column
        // gets no current row.
        if (rows > 0) list->setCurrentRow(previous >= 0 && previous < rows ? previous : 0);
    }
}

int PickerView::numberOfComponents()
{
    ensureLoaded();
    return static_cast<int>(columns_.size());
}

QListWidget* PickerView::column(int component)
{
    ensureLoaded();
    return component >= 0 && component < static_cast<int>(columns_.size()) ? columns_[component] : nullptr;
}

int PickerView::numberOfRowsInComponent(int component)
{
    QListWidget* list = column(component);
    return list ? list->count() : 0;
}

QString PickerView::titleShown(int row, int component)
{
    QListWidget* list = column(component);
    QListWidgetItem* item = list ? list->item(row) : nullptr;
    return item ? item->text() : QString();
}

int PickerView::selectedRow(int component)
{
    QListWidget* list = column(component);
    // Returns -1 for a missing or empty column.
    return list && list->count() > 0 ? list->currentRow() : -1;
}

// The animation flag is ignored.
void PickerView::selectRow(int row, int component, bool)
{
    QListWidget* list = column(component);
    if (!list || row < 0 || row >= list->count()) return;
    list->setCurrentRow(row);
    list->scrollToItem(list->item(row), QAbstractItemView::PositionAtCenter);
}

QRect PickerView::rectForRow(int row, int component)
{
    QListWidget* list = column(component);
    QListWidgetItem* item = list ? list->item(row) : nullptr;
    if (!item) return {};
    // Only the visible part counts. A row scrolled out of view gives an empty rect, and the result
    // is mapped into picker coordinates.
    const QRect inList = list->visualItemRect(item).intersected(list->viewport()->rect());
    if (inList.isEmpty()) return {};
    return QRect(list->viewport()->mapTo(this, inList.topLeft()), inList.size());
}

void PickerView::rowTouched(QListWidget* list, int row)
{
    // The column index is the list's position in columns_. A list that is no longer there is
    // ignored.
    const auto it = std::find(columns_.begin(), columns_.end(), list);
    if (it == columns_.end() || row < 0) return;
    if (delegate_) delegate_->didSelectRow(*this, row, static_cast<int>(it - columns_.begin()));
}

} // namespace platform::ui
