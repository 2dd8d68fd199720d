#pragma once
// A picker in the phone's manner: side-by-side columns (components) of
// titled rows, one row of each selected. The rows come from a data source
// and the titles from a delegate, asked when the picker first shows and on
// reloadAllComponents(). Touching a row selects it and tells the delegate,
// every time, also for the row already selected; selecting from code tells
// no one. Usually a text field's input view (TextField.h). Main thread.
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QListWidget;

namespace platform::ui {

class PickerView;

class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual int numberOfComponents(PickerView& pickerView) = 0;
    virtual int numberOfRowsInComponent(PickerView& pickerView, int component) = 0;
};

// The defaults: no titles, nothing done on a choice.
class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    virtual std::optional<QString> titleForRow(PickerView& pickerView, int row, int component);
    virtual void didSelectRow(PickerView& pickerView, int row, int component);
};

class PickerView : public QWidget {
    Q_OBJECT
public:
    // The phone's picker height; rows are rowHeight tall.
    static constexpr int defaultHeight = 216;
    static constexpr int rowHeight = 36;

    explicit PickerView(QWidget* parent = nullptr);
    ~PickerView() override;

    // Not owned; each must outlive the picker or unset itself.
    PickerViewDataSource* dataSource() const { return dataSource_; }
    void setDataSource(PickerViewDataSource* dataSource) { dataSource_ = dataSource; }
    PickerViewDelegate* delegate() const { return delegate_; }
    void setDelegate(PickerViewDelegate* delegate) { delegate_ = delegate; }

    // Asks the data source and the delegate again; selections are kept
    // where the rows still exist, else the first row is selected.
    void reloadAllComponents();

    // As last loaded (loaded first when the picker has not been yet).
    int numberOfComponents();
    int numberOfRowsInComponent(int component);
    // The title a row shows; empty when the delegate gives none.
    QString titleShown(int row, int component);
    // The selected row of a component; -1 when it has no rows.
    int selectedRow(int component);
    void selectRow(int row, int component, bool animated = false);
    // Where a row is drawn, in the picker's coordinates (empty when out of sight).
    QRect rectForRow(int row, int component);

    QSize sizeHint() const override { return {320, defaultHeight}; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeColumns();
    void ensureLoaded();
    void rowTouched(QListWidget* list, int row);
    QListWidget* column(int component);

    PickerViewDataSource* dataSource_ = nullptr;
    PickerViewDelegate* delegate_ = nullptr;
    std::vector<QListWidget*> columns_;
    bool loaded_ = false;
};

} // namespace platform::ui
