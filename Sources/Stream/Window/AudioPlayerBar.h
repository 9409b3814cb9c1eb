#pragma once

#include <QWidget>

class AudioPlayerModel;
class QLabel;
class QSlider;
class QToolButton;

// Play/pause, speed, scrubber and time for one audio file. Shows nothing
// when the file does not exist. A seek request jumps there and plays; the
// playhead follows the position.
class AudioPlayerBar : public QWidget {
    Q_OBJECT
public:
    explicit AudioPlayerBar(const QString& path, bool compact = false, QWidget* parent = nullptr);
    ~AudioPlayerBar() override;

    AudioPlayerModel& model() { return *m_model; }
    const QString& path() const { return m_path; }
    void requestSeek(double seconds);

signals:
    void playheadChanged(double seconds);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    QString m_path;
    bool m_compact;
    AudioPlayerModel* m_model;
    QToolButton* m_play;
    QToolButton* m_speed;
    QSlider* m_scrubber;
    QLabel* m_time;
};
