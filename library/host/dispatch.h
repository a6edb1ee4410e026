// Command dispatch: one Cmd carried out on the host thread.
//
// The 71 kinds are a table (dispatch.cpp), one row per kind in kind order: whether the
// receive loop saves the pending mix first, the guards that run before anything changes (the
// first that fails answers its text), and the handler, a function of the kind's own file
// (handlers.h).
//
//   guard              passes when                          error text
//   require_engine     an engine runs                       "o motor de audio nao esta rodando
//                                                            (configure as interfaces no Setup)"
//   require_unlocked   the mixer lock is off                "o mixer esta bloqueado: desbloqueie
//                                                            para alterar"
//   require_player     a player exists and an engine runs   "o motor de audio nao esta rodando"
//   require_song       the player has a current song        "nenhuma musica carregada"
//   refuse_while_...   the transport is neither playing     "pare a musica antes ({reason})"
//                      nor paused
//
// Guards that read a command's fields (the setlist row check, the recording guards) belong to
// the handlers of those kinds.  [host]
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/host/cmd.h"
#include "library/host/reply.h"
#include "library/host/state.h"
#include "platform/result.h"

namespace tavrilen::library {

/** What one command answers: a reply, or the error text the caller shows unchanged.  */
using HostOutcome = Result<HostReply>;

/** The pre-command guards of the dispatch table.  */
enum class Guard : std::uint8_t {
    engine,
    unlocked,
    player,
    song,
    stopped_reopen,    // "as interfaces vao ser fechadas e abertas de novo" (skipped with a lost device)
    stopped_interfaces,// "as interfaces vao ser fechadas e abertas de novo"
    stopped_engine,    // "o motor de audio vai ser desligado"
    stopped_analysis,  // "a analise le o arquivo inteiro"
};

/** True when the receive loop runs the pending-mix flush before the kind.  [any] */
[[nodiscard]] bool flushes_first(std::size_t kind);

/** Runs the guards of the command's kind, then its handler.  [host] */
[[nodiscard]] HostOutcome host_handle_command(HostState& s, Cmd& cmd);

/** The outcome as the caller sees it: the reply, or the error's whole text.  [host] */
[[nodiscard]] Result<HostReply> outcome_for_caller(HostOutcome outcome);

}  // namespace tavrilen::library
