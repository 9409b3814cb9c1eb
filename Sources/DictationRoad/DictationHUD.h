#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <variant>

// The small floating pill at the bottom centre of the screen that shows the
// state of a dictation. It never takes focus and lets clicks through, so the
// front application keeps its caret.
class DictationHUD;

struct DictationHUDState {
    enum class Kind { Listening, NothingHeard, Processing, MicError, Failed };
    Kind kind = Kind::Listening;
    std::optional<QString> micName;  // Listening, NothingHeard
    float peak = 0;                  // NothingHeard
    QString cause;                   // Failed: why recognition failed, in a few words
    bool pressRefused = false;       // Processing: a new press came while this one is transcribed

    static DictationHUDState listening(std::optional<QString> micName = std::nullopt) {
        return {Kind::Listening, std::move(micName), 0, {}, false};
    }
    static DictationHUDState nothingHeard(std::optional<QString> micName, float peak) {
        return {Kind::NothingHeard, std::move(micName), peak, {}, false};
    }
    static DictationHUDState processing() { return {Kind::Processing, std::nullopt, 0, {}, false}; }
    // A press while the earlier dictation is still being transcribed.
    static DictationHUDState stillProcessing() { return {Kind::Processing, std::nullopt, 0, {}, true}; }
    static DictationHUDState micError() { return {Kind::MicError, std::nullopt, 0, {}, false}; }
    static DictationHUDState failed(QString cause) { return {Kind::Failed, std::nullopt, 0, std::move(cause), false}; }
    bool operator==(const DictationHUDState& other) const;
};

// What the controller needs of a panel.
class DictationHUDPresenting {
public:
    virtual ~DictationHUDPresenting() = default;
    virtual std::optional<DictationHUDState> current() const = 0;
    virtual void show(const DictationHUDState& state) = 0;
    virtual void dismiss() = 0;
};

// The pill's content for one state.
struct HUDPill {
    QString text;
    QString hint;
    QColor barColor;
    static HUDPill forState(const DictationHUDState& state);
    // "silent" below 0.001, else "peak N%".
    static QString level(float peak);
};

class HUDPanel;

class DictationHUD final : public DictationHUDPresenting {
public:
    DictationHUD();
    ~DictationHUD() override;
    std::optional<DictationHUDState> current() const override { return m_current; }
    void show(const DictationHUDState& state) override;
    void dismiss() override;
    // The panel while shown (for pictures and tests).
    QWidget* panel() const;

    static constexpr int minimumWidth = 260;
    static constexpr int height = 44;
    static constexpr int bottomOffset = 96;

private:
    std::optional<DictationHUDState> m_current;
    std::unique_ptr<HUDPanel> m_panel;
};

// "-showHUD <state> [<picture>]": the state the argument names, or none.
std::optional<DictationHUDState> previewState(const QStringList& arguments);
// The picture path after the state, when present and not an option.
std::optional<QString> previewPicturePath(const QStringList& arguments);
// Writes the panel's picture as PNG; false when there is nothing to write or
// the write fails.
bool writePanelPicture(const DictationHUD& hud, const QString& path);
