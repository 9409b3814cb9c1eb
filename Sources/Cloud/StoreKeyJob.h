#pragma once

#include <QIODevice>
#include <QStringList>

// The "-storeKey" one-shot job: reads an API key from standard input, stores
// it for the provider the arguments name and reads it back. Results go to
// `output` ("KEY-STORED: ", "KEY-MISSING"), failures and the read-back length
// to `errors`; the key itself is never written anywhere but the store.
namespace StoreKeyJob {

// The process's exit status: 0 when the key was stored and reads back, else 1.
int run(const QStringList& arguments, QIODevice& input, QIODevice& output, QIODevice& errors);

}  // namespace StoreKeyJob
