// The program's answers on the command line, for support on a remote session and for scripts:
// "velarix --situacao" (and "--situacao --json") prints the summary and the three lists of the
// "Documentos" window; "velarix --enviado FILE" says whether that file's content was delivered to
// its folder's endpoint, and when; "velarix --testar-portal" checks the way to the portal step by
// step. They read what the agent keeps (the journal, the history, the settings file) in the
// program's folders, as the agent finds them, without a window, without the agent's lock, and
// without writing anything: a running agent goes on undisturbed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velarix {

inline constexpr char kStatusArgument[] = "--situacao";
inline constexpr char kJsonArgument[] = "--json";
inline constexpr char kDeliveredArgument[] = "--enviado";

// Exit statuses of the command line.
inline constexpr int kAnswerYes = 0;  // --situacao answered; --enviado: delivered; the portal works
inline constexpr int kAnswerNo = 1;   // --enviado: not delivered (to every endpoint); a step failed
inline constexpr int kAnswerFailed = 2;  // a usage error, or a file that cannot be read

// What a command-line run writes (UTF-8, lines ended by "\n") and its exit status.
struct CommandAnswer {
  std::string output;
  std::string error;
  int status = kAnswerYes;
};

// Whether arguments ask for a command-line answer rather than the agent.
bool IsCommandLine(const std::vector<std::string>& arguments);

// The answer to arguments (the command line after the program's name), from what is kept in the
// current directory (the journal, the history) and the settings file in force. Call only when
// IsCommandLine. nothing_kept: the program's folders hold nothing yet (an installed copy's user
// who never started the agent); every list is then empty.
CommandAnswer AnswerCommandLine(const std::vector<std::string>& arguments,
                                bool nothing_kept = false);

// The program's start, before anything else (no window, no lock): when arguments ask for a
// command-line answer, finds the program's folders as the agent would (creating nothing), writes
// the answer to the console the program was started from, and returns the exit status;
// otherwise nullopt, and the agent starts.
std::optional<int> RunCommandLine(const std::vector<std::string>& arguments);

}  // namespace velarix
