#pragma once

#include <QComboBox>

// A pop-up picker of the settings: `width` wide where the pane has room (or
// as wide as its longest choice, when that is wider and it may grow), and
// narrower in a narrow window, down to `least`, its current choice elided.
// It takes the wheel only while it has the keyboard focus: a pane scrolled
// with the wheel passes over pickers without changing a setting.
class SettingsPicker : public QComboBox {
public:
    enum class Growth { Fixed, ToContents };
    explicit SettingsPicker(int width, Growth growth = Growth::Fixed, int least = 160, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    int m_width;
    Growth m_growth;
    int m_least;
};
