// Declaring a server class's command table. In the class (public):
//   KOB_DECLARE_COMMAND_MAP(CMyServer);
// In its source, rows in search order, then the chain to the base's table:
//   KOB_BEGIN_COMMAND_MAP(CMyServer)
//     KOB_COMMAND("ReceiveData", ReceiveData, ARG_RAW)
//     KOB_COMMAND("Find", Find, ARG_TEXT, ARG_INT32)
//     KOB_PARAMETER_NAMES("what limit=10")
//     KOB_DEFAULT_COMMAND("Default", Default)
//   KOB_END_COMMAND_MAP(CMyServer, CCommandServer)
// A command's type codes are checked against its handler's parameters
// (CommandHandler.h) when the table is compiled.
#pragma once

#include "framework/Arguments.h"
#include "framework/CommandHandler.h"
#include "framework/CommandMap.h"

template <BYTE... Codes>
struct ArgTypeString {
  static constexpr char text[] = {static_cast<char>(Codes)..., '\0'};
};

template <BYTE... Codes>
inline constexpr ArgTypeString<Codes...> kArgTypes{};

constexpr bool SameTypeString(const char* left, const char* right) {
  for (; *left != '\0' || *right != '\0'; ++left, ++right) {
    if (*left != *right) return false;
  }
  return true;
}

template <auto Method, BYTE... Codes>
constexpr CommandMapEntry CommandRow(const char* name, const TypedHandler<Method>& handler,
                                     const ArgTypeString<Codes...>&) {
  static_assert(SameTypeString(TypedHandler<Method>::Traits::types, ArgTypeString<Codes...>::text),
                "the type codes do not match the handler's parameters");
  return MakeCommandRow(name, &handler, ArgTypeString<Codes...>::text);
}

template <auto Method>
constexpr CommandMapEntry DefaultCommandRow(const char* name, const TypedHandler<Method>& handler) {
  return MakeDefaultCommandRow(name, &handler);
}

#define KOB_DECLARE_COMMAND_MAP(Class)  \
  using ThisCommandServer = Class;      \
  static CommandMapEntry commandRows[]; \
  static CommandMap commandMap;         \
  const CommandMap* GetCommandMap() override

#define KOB_BEGIN_COMMAND_MAP(Class) constinit CommandMapEntry Class::commandRows[] = {
#define KOB_COMMAND(name, method, ...) \
  CommandRow(name, kCommandHandler<&ThisCommandServer::method>, kArgTypes<__VA_ARGS__>),
#define KOB_PARAMETER_NAMES(names) MakeParameterNamesRow(names),
#define KOB_DEFAULT_COMMAND(name, method) DefaultCommandRow(name, kCommandHandler<&ThisCommandServer::method>),
#define KOB_END_COMMAND_MAP(Class, Base)                                         \
  }                                                                              \
  ;                                                                              \
  constinit CommandMap Class::commandMap{Class::commandRows, &Base::commandMap}; \
  const CommandMap* Class::GetCommandMap() { return &commandMap; }
