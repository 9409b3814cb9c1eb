#include "MLMultiArray.h"

#include "HalfFloat.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {
// Keeps one array below 1 GiB of elements: a foreign shape cannot ask for more.
constexpr int64_t multiArrayMaxElements = int64_t(1) << 28;
}  // namespace

MLMultiArray::MLMultiArray(const std::vector<int64_t>& shape, DataType type, int64_t rowPadding)
    : m_type(type), m_shape(shape), m_strides(shape.size(), 1) {
    int64_t stride = 1;
    for (size_t i = shape.size(); i-- > 0;) {
        if (shape[i] < 0 || rowPadding < 0)
            throw std::runtime_error("multi-array shape has a negative dimension");
        m_strides[i] = stride;
        const int64_t extent = shape[i] + (i + 1 == shape.size() ? rowPadding : 0);
        if (extent != 0 && stride > multiArrayMaxElements / extent)
            throw std::runtime_error("multi-array is too large");
        stride *= extent;
    }
    if (stride > multiArrayMaxElements)
        throw std::runtime_error("multi-array is too large");
    m_storage.assign(size_t(stride) * size_t(elementSize(type)), 0);
}

int64_t MLMultiArray::count() const {
    int64_t total = 1;
    for (int64_t d : m_shape)
        total *= d;
    return total;
}

int64_t MLMultiArray::offsetOf(int64_t linear) const {
    int64_t offset = 0;
    for (size_t i = m_shape.size(); i-- > 0;) {
        const int64_t d = m_shape[i] > 0 ? m_shape[i] : 1;
        offset += (linear % d) * m_strides[i];
        linear /= d;
    }
    return offset;
}

float MLMultiArray::at(int64_t linear) const {
    const int64_t offset = offsetOf(linear);
    const uint8_t* p = m_storage.data() + offset * elementSize(m_type);
    switch (m_type) {
    case DataType::int32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return float(v);
    }
    case DataType::float32: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case DataType::float16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return HalfFloat::toFloat(v);
    }
    }
    return 0;
}

void MLMultiArray::set(int64_t linear, float value) {
    uint8_t* p = m_storage.data() + offsetOf(linear) * elementSize(m_type);
    switch (m_type) {
    case DataType::int32: {
        const auto v = int32_t(std::lrintf(value));
        std::memcpy(p, &v, 4);
        break;
    }
    case DataType::float32:
        std::memcpy(p, &value, 4);
        break;
    case DataType::float16: {
        const uint16_t v = HalfFloat::fromFloat(value);
        std::memcpy(p, &v, 2);
        break;
    }
    }
}
