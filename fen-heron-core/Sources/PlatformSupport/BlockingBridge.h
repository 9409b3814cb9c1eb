#pragma once

#include <QFuture>

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

// Lets synchronous code wait for asynchronous work. The operation starts on a
// thread of its own (never a shared pool, where the blocked callers could be
// holding every worker) and may answer a value or a QFuture that other threads
// fulfil; the caller is parked until the final value is there. An exception
// thrown by the operation, or stored in its future, reaches the caller.
// The operation must not need the calling thread to make progress.
namespace BlockingBridgeDetail {
template <typename T>
struct FutureValue {
    using type = T;
    static T get(T&& value) { return std::move(value); }
};
template <typename T>
struct FutureValue<QFuture<T>> {
    using type = T;
    static T get(QFuture<T>&& future) {
        if constexpr (std::is_void_v<T>)
            future.waitForFinished();
        else
            return future.result();
    }
};
}  // namespace BlockingBridgeDetail

template <typename Operation>
auto blockingValue(Operation&& operation) {
    using Answer = std::invoke_result_t<Operation&>;
    using Result = typename BlockingBridgeDetail::FutureValue<Answer>::type;
    static_assert(!std::is_void_v<Result>, "the operation must produce a value");
    std::optional<Result> box;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            box.emplace(BlockingBridgeDetail::FutureValue<Answer>::get(operation()));
        } catch (...) {
            error = std::current_exception();
        }
    });
    worker.join();  // the store happens before the join returns
    if (error)
        std::rethrow_exception(error);
    return std::move(*box);
}

// The same, handing `input` itself (no copy) to the operation.
template <typename Input, typename Operation>
auto blockingValue(Input&& input, Operation&& operation) {
    return blockingValue([&]() -> decltype(auto) { return operation(std::forward<Input>(input)); });
}
