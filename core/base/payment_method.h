// core/base/payment_method.h
//
// How a payment line is paid. Stored and sent as its lower-case text
// ("cash", "card", "wallet", "credit", "exchange").
#pragma once

#include <cstdint>

namespace tarvo {

enum class PaymentMethod : std::uint8_t { Cash, Card, Wallet, Credit, Exchange };

}  // namespace tarvo
