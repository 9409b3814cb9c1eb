#include "DictationSpeech.h"

#include "QuilloryError.h"

DictationSpeech::Recognised UnwiredDictationSpeech::transcribe(const std::vector<float>&) {
    throw QuilloryError(QStringLiteral("speech recognition is not part of this build"));
}
