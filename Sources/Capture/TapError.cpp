#include "TapError.h"

TapError TapError::audioServer(const QString& step, int status) {
    return TapError(Kind::audioServer, step, status,
                    step + QStringLiteral(" failed (PulseAudio error ") + QString::number(status) + QStringLiteral(")"));
}

TapError TapError::badFormat() {
    return TapError(Kind::badFormat, QString(), 0,
                    QStringLiteral("Could not build an audio format from the tap stream description"));
}
