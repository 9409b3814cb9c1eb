#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <vector>

// Writes a two-layer model folder for the reference backend:
// y = relu(x·W1 + b1)·W2 + b2, with x = [1, -2] giving y = [5.25, -0.5].
// Outputs: "y" float32, "yi" int32, "yh" float16, "yp" float32 with padded
// rows, all of relu(y) but "y"; and "vr" = relu(v) of the rank-1 input "v".
inline QString writeTinyModel(const QString& folder, const char* xType = "float32") {
    QDir().mkpath(folder);
    const auto writeFloats = [&](const QString& name, const std::vector<float>& values) {
        QFile file(folder + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(float)));
    };
    writeFloats(QStringLiteral("w1.bin"), {1, 0, 2, 0, 1, 1, 0, 3, 0.5f});
    writeFloats(QStringLiteral("w2.bin"), {1, -1, 2, 0, 4, 1, 0.25f, 0});
    QFile model(folder + QStringLiteral("/model.json"));
    model.open(QIODevice::WriteOnly);
    model.write(QByteArray(R"({
  "functions": ["main", "small"],
  "inputs": [{"name": "x", "type": ")") + xType + R"(", "shape": [1, 2]},
             {"name": "v", "type": "float32", "shape": [-1]}],
  "outputs": [{"name": "y", "type": "float32", "shape": [1, 2]},
              {"name": "yi", "type": "int32", "shape": [1, 2]},
              {"name": "yh", "type": "float16", "shape": [1, 2]},
              {"name": "yp", "type": "float32", "shape": [1, 2], "rowPadding": 3},
              {"name": "vr", "type": "int32", "shape": [-1]}],
  "ops": [{"op": "dense", "from": "x", "to": "h", "weights": "w1.bin", "in": 2, "out": 3},
          {"op": "relu", "from": "h", "to": "h"},
          {"op": "dense", "from": "h", "to": "y", "weights": "w2.bin", "in": 3, "out": 2},
          {"op": "relu", "from": "y", "to": "yi"},
          {"op": "relu", "from": "y", "to": "yh"},
          {"op": "relu", "from": "y", "to": "yp"},
          {"op": "relu", "from": "v", "to": "vr"}]
})");
    return folder;
}
