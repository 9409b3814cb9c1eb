#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// A typed, strided array of the reference backend: shape and strides in
// elements, outermost first, over storage it owns.
class MLMultiArray {
public:
    enum class DataType { int32, float32, float16 };

    static int elementSize(DataType type) { return type == DataType::float16 ? 2 : 4; }

    // Row-major and contiguous; `rowPadding` elements of gap after every row.
    // Throws when the shape is empty of rows, negative or too large.
    MLMultiArray(const std::vector<int64_t>& shape, DataType type, int64_t rowPadding = 0);

    DataType dataType() const { return m_type; }
    const std::vector<int64_t>& shape() const { return m_shape; }
    const std::vector<int64_t>& strides() const { return m_strides; }
    uint8_t* data() { return m_storage.data(); }
    const uint8_t* data() const { return m_storage.data(); }
    int64_t storageBytes() const { return int64_t(m_storage.size()); }
    int64_t count() const;

    // The element at a row-major linear index, through the strides, as a float.
    float at(int64_t linear) const;
    void set(int64_t linear, float value);

private:
    int64_t offsetOf(int64_t linear) const;

    DataType m_type;
    std::vector<int64_t> m_shape;
    std::vector<int64_t> m_strides;
    std::vector<uint8_t> m_storage;
};
