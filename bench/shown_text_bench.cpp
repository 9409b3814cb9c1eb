// What the one cleaning of outside text costs on the worst input a server or
// a tool could send: 64 KiB shaped against each of its patterns. Every log
// line, kept failure and quoted answer goes through it, so no input may take
// more than a few milliseconds. After the 64 KiB comes a line with the
// characters the patterns look for first (so none is skipped for want of
// them) and a credential: each row says whether it still went, since a
// pattern that gives up part way would leave it.
//   build/release/bench/shown_text_bench [repeats]
#include "ShownText.h"

#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr qsizetype kSize = 64 * 1024;

// `piece` again and again up to 64 KiB, after `head`.
QString repeated(const QString& head, const QString& piece) {
    QString text = head;
    text.reserve(kSize + piece.size());
    while (text.size() < kSize) text += piece;
    text.truncate(kSize);
    return text;
}

QString base64Blob() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QRandomGenerator random(7);
    QString text;
    text.reserve(kSize);
    while (text.size() < kSize) text += QLatin1Char(alphabet[random.bounded(64)]);
    return text;
}

struct Input {
    const char* name;
    QString text;
};

std::vector<Input> inputs() {
    const QString a = QStringLiteral("a");
    return {
        {"one alphanumeric word", repeated({}, QStringLiteral("a1b2c3d4"))},
        {"a-a-a-a", repeated({}, QStringLiteral("a-"))},
        {"a.a_a-a", repeated({}, QStringLiteral("a.a_a-"))},
        {"key= fragments", repeated({}, QStringLiteral("key="))},
        {"x_key x_key", repeated({}, QStringLiteral("x_key "))},
        {"api_key: \" fragments", repeated({}, QStringLiteral("api_key: \""))},
        {"quoted, never closed", repeated(QStringLiteral("password: \""), a)},
        {"escaped quote, never closed", repeated(QStringLiteral("\\\"api_key\\\":\\\""), QStringLiteral("a\\"))},
        {"single quote, never closed", repeated(QStringLiteral("'secret': '"), QStringLiteral("a\\'"))},
        {"base64 blob", base64Blob()},
        {"Bearer base64", QStringLiteral("Bearer ") + base64Blob()},
        {"bearer bearer", repeated({}, QStringLiteral("bearer "))},
        {"eyJ-eyJ", repeated({}, QStringLiteral("eyJ-"))},
        {"eyJ.eyJ", repeated({}, QStringLiteral("eyJaaaaaaaa."))},
        {"a JWT's first part, then eyJ-eyJ", repeated(QStringLiteral("eyJaaaaaaaa."), QStringLiteral("eyJ-"))},
        {"sk-sk", repeated({}, QStringLiteral("sk- "))},
        {"a.a.a.a", repeated({}, QStringLiteral("a."))},
        {"a://a://", repeated({}, QStringLiteral("a://"))},
        {"http://a:b", repeated({}, QStringLiteral("http://a:b "))},
        {"x://a:/ without @", repeated(QStringLiteral("x://a:"), QStringLiteral("/b"))},
        {"--token --token", repeated({}, QStringLiteral("--a-b-c-"))},
        {"--user a:", repeated({}, QStringLiteral("--user a:"))},
        {"?key=&key=", repeated({}, QStringLiteral("?key=&"))},
        {"Cookie: a", repeated(QStringLiteral("Cookie: "), a)},
        {"password, then spaces", repeated(QStringLiteral("password"), QStringLiteral(" "))},
        {"basic, then letters", repeated(QStringLiteral("basic "), a)},
        {"private key, never ended", repeated(QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\n"), QStringLiteral("MIIE\n"))},
        {"BEGIN BEGIN", repeated({}, QStringLiteral("-----BEGIN "))},
        {"controls", repeated({}, QStringLiteral("\x1b[31m\n"))},
    };
}

double bestMs(const std::function<QString()>& run, int repeats, QString& result) {
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        result = run();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Warm the compiled patterns.
    ShownText::logLine(QStringLiteral("api_key=warm"));
    const QString secret = QStringLiteral("\n@ . : / = %3d\n api_key=Mango72");
    std::printf("%-30s %12s %12s %12s %12s  %s\n", "64 KiB of", "clean ms", "logLine ms", "sentence ms",
                "excerpt ms", "credential after it");
    double worst = 0;
    bool leaked = false;
    for (const Input& input : inputs()) {
        const QString text = input.text + secret;
        const QByteArray utf8 = text.toUtf8();
        QString cleaned, line, sentence, excerpt;
        const double clean = bestMs([&] { return ShownText::withoutCredentials(text); }, repeats, cleaned);
        const double log = bestMs([&] { return ShownText::logLine(text); }, repeats, line);
        const double said = bestMs([&] { return ShownText::sentence(text, 400); }, repeats, sentence);
        // The excerpt reads 64 KiB: the credential past them is never shown.
        const double quoted = bestMs([&] { return ShownText::excerpt(utf8, 400); }, repeats, excerpt);
        const bool kept = cleaned.contains(QStringLiteral("Mango72")) || line.contains(QStringLiteral("Mango72"));
        leaked = leaked || kept;
        worst = std::max({worst, clean, log, said, quoted});
        std::printf("%-30s %12.2f %12.2f %12.2f %12.2f  %s\n", input.name, clean, log, said, quoted,
                    kept ? "KEPT" : "removed");
    }
    std::printf("worst: %.2f ms\n", worst);
    return leaked ? 1 : 0;
}
