#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Typed data into and out of a session: an element type, a shape (outermost
// first) and the elements row-major in little-endian form. The bytes always
// hold exactly count() elements.
class Tensor {
public:
    enum class Element { int32, int64, float32 };

    static QString rawValue(Element element);
    static std::optional<Element> elementFromRawValue(const QString& text);
    static int stride(Element element) { return element == Element::int64 ? 8 : 4; }

    // Refuses an empty shape, a dimension below 1 and a byte count that does not fit.
    Tensor(Element element, const std::vector<int64_t>& shape, const QByteArray& bytes);
    // The empty shape is a scalar. The values must number count(shape).
    static Tensor fromFloat32(const std::vector<float>& values, const std::vector<int64_t>& shape);
    static Tensor fromInt32(const std::vector<int32_t>& values, const std::vector<int64_t>& shape);
    static Tensor fromInt64(const std::vector<int64_t>& values, const std::vector<int64_t>& shape);

    Element element() const { return m_element; }
    const std::vector<int64_t>& shape() const { return m_shape; }
    const QByteArray& bytes() const { return m_bytes; }
    int64_t count() const { return count(m_shape); }
    // Product of the dimensions, 1 for a scalar; nothing when it overflows or a dimension is negative.
    static std::optional<int64_t> checkedCount(const std::vector<int64_t>& shape);
    static int64_t count(const std::vector<int64_t>& shape) { return checkedCount(shape).value_or(0); }
    static QString shapeText(const std::vector<int64_t>& shape);

    std::optional<std::vector<float>> float32Values() const;
    std::optional<std::vector<int32_t>> int32Values() const;
    std::optional<std::vector<int64_t>> int64Values() const;

    bool operator==(const Tensor&) const = default;

private:
    Tensor() = default;
    template <typename V>
    static Tensor typed(Element element, const std::vector<V>& values, const std::vector<int64_t>& shape);
    template <typename V>
    std::optional<std::vector<V>> values(Element wanted) const;

    Element m_element = Element::float32;
    std::vector<int64_t> m_shape;
    QByteArray m_bytes;
};
