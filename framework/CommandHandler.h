// The handler column of a command row: a typed adaptor per handler member
// function. A handler is a member of a class derived from CCommandServer that
// takes the request's CRequestContext* and then one parameter per type code:
//   short (ARG_INT16), LONG (ARG_INT32), float (ARG_FLOAT32),
//   double (ARG_FLOAT64), const char* (ARG_TEXT: decoded text, read-only since
//   a default value is shared by all requests); or, for ARG_RAW alone,
//   void* or const void* with the DWORD byte count; none for ARG_NONE.
// Its return value is not used. kCommandHandler<&C::Method> is the one
// adaptor of that member function: equal handlers have equal addresses.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>

#include "framework/Arguments.h"
#include "framework/CommandServer.h"

class CRequestContext;

struct CommandHandler {
  // Calls the handler with the object, context and values of a filled block.
  void (*call)(const ArgumentSlot* block);
  // The type string that the handler's parameters spell.
  const char* argTypes;
};

namespace command_handler_detail {

template <class T>
struct CodeOf;  // no code: a parameter type that no type code converts to
template <>
struct CodeOf<std::int16_t> {
  static constexpr char value = ARG_INT16;
};
template <>
struct CodeOf<LONG> {
  static constexpr char value = ARG_INT32;
};
template <>
struct CodeOf<float> {
  static constexpr char value = ARG_FLOAT32;
};
template <>
struct CodeOf<double> {
  static constexpr char value = ARG_FLOAT64;
};
template <>
struct CodeOf<const char*> {
  static constexpr char value = ARG_TEXT;
};

template <class... Args>
struct TypesOf {
  static constexpr char text[] = {CodeOf<Args>::value..., '\0'};
};
template <>
struct TypesOf<> {
  static constexpr char text[] = {ARG_NONE, '\0'};
};
template <>
struct TypesOf<void*, DWORD> {
  static constexpr char text[] = {ARG_RAW, '\0'};
};
template <>
struct TypesOf<const void*, DWORD> {
  static constexpr char text[] = {ARG_RAW, '\0'};
};

// Reads one parameter and moves the cursor past its slots.
template <class T>
T ReadArgument(const ArgumentSlot*& cursor) {
  T value;
  if constexpr (std::is_same_v<T, std::int16_t>) {
    value = static_cast<std::int16_t>(static_cast<WORD>(ReadSlots<DWORD>(cursor)));
  } else {
    value = ReadSlots<T>(cursor);
  }
  cursor += (sizeof(T) + kArgumentSlotSize - 1) / kArgumentSlotSize;
  return value;
}

template <class C, class... Args>
struct Signature {
  static constexpr const char* types = TypesOf<Args...>::text;

  template <auto Method>
  static void Invoke(const ArgumentSlot* block) {
    C* object = static_cast<C*>(ReadSlots<CCommandServer*>(block));
    auto* ctx = ReadSlots<CRequestContext*>(block + 1);
    [[maybe_unused]] const ArgumentSlot* cursor = block + 2;
    // Braced initialisation reads the slots in parameter order.
    std::tuple<Args...> values{ReadArgument<Args>(cursor)...};
    std::apply([&](Args... args) { (object->*Method)(ctx, args...); }, values);
  }
};

template <class M>
struct HandlerTraits;
template <class C, class R, class... Args>
struct HandlerTraits<R (C::*)(CRequestContext*, Args...)> : Signature<C, Args...> {};
template <class C, class R, class... Args>
struct HandlerTraits<R (C::*)(CRequestContext*, Args...) noexcept> : Signature<C, Args...> {};

}  // namespace command_handler_detail

template <auto Method>
struct TypedHandler : CommandHandler {
  using Traits = command_handler_detail::HandlerTraits<decltype(Method)>;
  constexpr TypedHandler() : CommandHandler{&Traits::template Invoke<Method>, Traits::types} {}
};

template <auto Method>
inline constexpr TypedHandler<Method> kCommandHandler{};
