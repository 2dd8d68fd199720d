#pragma once
// A view that shows one image, or nothing. Like the phone's image view it
// lets touches pass through to what lies beneath until user interaction is
// switched on (TapGestureRecognizer.h). A form can name its initial image
// with the "imageName" property (an asset of the main bundle). Main thread.
#include "platform/ui/Image.h"

#include <QColor>
#include <QWidget>
#include <optional>

namespace platform::ui {

class ImageView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString imageName READ imageName WRITE setImageName)
    Q_PROPERTY(ContentMode contentMode READ contentMode WRITE setContentMode)
public:
    // How the image fills the view: stretched, fitted whole, covering the
    // view (cut at the edges), or at its natural size in the middle.
    enum ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center };
    Q_ENUM(ContentMode)

    explicit ImageView(QWidget* parent = nullptr);

    const std::optional<Image>& image() const { return image_; }
    // Shows `image`; none clears the view.
    void setImage(std::optional<Image> image);
    // The asset name of the image shown; empty when none or decoded from bytes.
    QString imageName() const { return image_ ? image_->name() : QString(); }
    // Shows the asset `name`; a missing asset leaves the view empty.
    void setImageName(const QString& name) { setImage(Image::named(name)); }

    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode);

    // Where the image is drawn for the current size and content mode.
    QRectF imageRect() const;

    // The layer's look: rounded corners (which cut the image only when it
    // clips to its bounds, as on the phone) and a border along the edge.
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips);
    void setBorder(double width, const QColor& color);
    double borderWidth() const { return borderWidth_; }
    QColor borderColor() const { return borderColor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Image> image_;
    ContentMode contentMode_ = ScaleToFill;
    double cornerRadius_ = 0;
    bool clipsToBounds_ = false;
    double borderWidth_ = 0;
    QColor borderColor_ = Qt::black;
};

} // namespace platform::ui
