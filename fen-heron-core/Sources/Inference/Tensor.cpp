#include "Tensor.h"

#include "InferenceError.h"

#include <cstring>

QString Tensor::rawValue(Element element) {
    switch (element) {
    case Element::int32:
        return QStringLiteral("int32");
    case Element::int64:
        return QStringLiteral("int64");
    case Element::float32:
        return QStringLiteral("float32");
    }
    return QString();
}

std::optional<Tensor::Element> Tensor::elementFromRawValue(const QString& text) {
    for (Element element : {Element::int32, Element::int64, Element::float32})
        if (rawValue(element) == text)
            return element;
    return std::nullopt;
}

std::optional<int64_t> Tensor::checkedCount(const std::vector<int64_t>& shape) {
    int64_t total = 1;
    for (int64_t dimension : shape) {
        if (dimension < 0 || __builtin_mul_overflow(total, dimension, &total))
            return std::nullopt;
    }
    return total;
}

QString Tensor::shapeText(const std::vector<int64_t>& shape) {
    QStringList parts;
    for (int64_t dimension : shape)
        parts.append(QString::number(dimension));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

Tensor::Tensor(Element element, const std::vector<int64_t>& shape, const QByteArray& bytes) {
    const auto total = checkedCount(shape);
    int64_t needed = 0;
    const bool fits = !shape.empty() && total &&
                      std::all_of(shape.begin(), shape.end(), [](int64_t d) { return d >= 1; }) &&
                      !__builtin_mul_overflow(*total, int64_t(stride(element)), &needed) && needed == bytes.size();
    if (!fits)
        throw InferenceError::invalidTensor(QStringLiteral("shape ") + shapeText(shape) + QStringLiteral(" of ") +
                                            rawValue(element) + QStringLiteral(" does not match ") +
                                            QString::number(bytes.size()) + QStringLiteral(" bytes"));
    m_element = element;
    m_shape = shape;
    m_bytes = bytes;
}

template <typename V>
Tensor Tensor::typed(Element element, const std::vector<V>& values, const std::vector<int64_t>& shape) {
    const auto total = checkedCount(shape);
    // A count that disagrees with the shape would break the invariant.
    if (!total || *total != int64_t(values.size()))
        throw InferenceError::invalidTensor(QStringLiteral("shape ") + shapeText(shape) + QStringLiteral(" of ") +
                                            rawValue(element) + QStringLiteral(" does not match ") +
                                            QString::number(values.size() * sizeof(V)) + QStringLiteral(" bytes"));
    Tensor tensor;
    tensor.m_element = element;
    tensor.m_shape = shape;
    tensor.m_bytes = QByteArray(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(V)));
    return tensor;
}

Tensor Tensor::fromFloat32(const std::vector<float>& values, const std::vector<int64_t>& shape) {
    return typed(Element::float32, values, shape);
}

Tensor Tensor::fromInt32(const std::vector<int32_t>& values, const std::vector<int64_t>& shape) {
    return typed(Element::int32, values, shape);
}

Tensor Tensor::fromInt64(const std::vector<int64_t>& values, const std::vector<int64_t>& shape) {
    return typed(Element::int64, values, shape);
}

template <typename V>
std::optional<std::vector<V>> Tensor::values(Element wanted) const {
    if (m_element != wanted)
        return std::nullopt;
    std::vector<V> out(size_t(m_bytes.size()) / sizeof(V));
    if (!out.empty())
        std::memcpy(out.data(), m_bytes.constData(), out.size() * sizeof(V));
    return out;
}

std::optional<std::vector<float>> Tensor::float32Values() const { return values<float>(Element::float32); }
std::optional<std::vector<int32_t>> Tensor::int32Values() const { return values<int32_t>(Element::int32); }
std::optional<std::vector<int64_t>> Tensor::int64Values() const { return values<int64_t>(Element::int64); }
