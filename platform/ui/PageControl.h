#pragma once
// A row of page indicators, one per page, the current one highlighted. A
// page may carry its own indicator image (drawn as it is); the others get
// the default dot in the indicator tint colours. The prominent background
// style puts the row on a rounded platter. Display only: it follows the
// current page that its owner sets. Main thread.
#include "platform/ui/Image.h"

#include <QColor>
#include <QWidget>
#include <map>
#include <optional>

namespace platform::ui {

class PageControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int numberOfPages READ numberOfPages WRITE setNumberOfPages)
    Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage)
public:
    enum class BackgroundStyle { Automatic, Prominent, Minimal };

    explicit PageControl(QWidget* parent = nullptr);

    int numberOfPages() const { return pages_; }
    void setNumberOfPages(int pages);
    // Kept within 0 and numberOfPages - 1.
    int currentPage() const { return current_; }
    void setCurrentPage(int page);

    // The image of `page`'s indicator; none: the default dot. Pages outside
    // the control are ignored.
    std::optional<Image> indicatorImage(int page) const;
    void setIndicatorImage(std::optional<Image> image, int page);

    BackgroundStyle backgroundStyle() const { return style_; }
    void setBackgroundStyle(BackgroundStyle style);
    // The view's own background; invalid: transparent.
    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& color);

    QColor pageIndicatorTintColor() const { return tint_; }
    void setPageIndicatorTintColor(const QColor& color);
    QColor currentPageIndicatorTintColor() const { return currentTint_; }
    void setCurrentPageIndicatorTintColor(const QColor& color);

    // Where the indicator of `page` is drawn.
    QRectF indicatorRect(int page) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSizeF indicatorSize(int page) const;
    double rowWidth() const;

    int pages_ = 0;
    int current_ = 0;
    std::map<int, Image> images_;
    BackgroundStyle style_ = BackgroundStyle::Automatic;
    QColor background_;
    QColor tint_{0, 0, 0, 70};
    QColor currentTint_{0, 0, 0, 200};
};

} // namespace platform::ui
