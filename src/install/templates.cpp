/*
 * Holds three shell scripts as text templates and fills in their placeholders to give finished
 * hooks: one for the agents, one for zsh and one for bash. Nothing is written to disk here;
 * callers receive plain strings. When run, the agent script appends one state line, while the two
 * shell scripts append a start line before a command and an end line after it, joined by an id
 * kept in a shell variable. All three append to the same events.jsonl and share fields such as
 * src, tty and window, so a change to one of these concerns every template.
 */
#include "install/templates.h"

#include "shared/hosts.h"

namespace qv::install {

// Runs under any POSIX sh (dash, bash, zsh as sh). It must never fail the
// agent's own step: every error is silenced and it always exits 0.
const std::string_view kAgentHookTemplate = R"QVHOOK(#!/bin/sh
# quillvane status hook for __AGENT__ (written by quillvane; reinstalling
# rewrites it). The agent runs it as `sh <this file> <state> [tool|notify|perm]`
# with the hook's JSON payload on standard input; it appends one "state" line
# to ~/.quillvane/events.jsonl.
umask 077
state=${1:-}
want=${2:-}
payload=$(cat | tr -d '\r\n')

# The last string value of a key in the payload. Best effort: the value ends
# at the next double quote.
_qv_field() {
  printf '%s' "$payload" | sed -n 's/.*"'"$1"'"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' | head -n 1
}

# A JSON string body: control characters become blanks, backslashes and
# double quotes are escaped.
_qv_esc() {
  case $1 in
    *[\\\"]*|*[[:cntrl:]]*)
      printf '%s' "$1" | tr '\001-\037' '[ *]' | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' ;;
    *) printf '%s' "$1" ;;
  esac
}

# The first 100 characters, cut between UTF-8 sequences, never inside one.
_qv_cut() {
  if [ ${#1} -le 100 ]; then printf '%s' "$1"; return; fi
  _qv_c=$(printf '\200-\277')
  printf '%s' "$1" | cut -b 1-400 | LC_ALL=C sed -E "s/^(([^$_qv_c][$_qv_c]*){100}).*/\1/"
}

sid=$(_qv_field session_id)
[ -n "$sid" ] || sid=$PPID

label=""
case $want in
  tool)
    tool=$(_qv_field tool_name)
    arg=$(_qv_field command)
    [ -n "$arg" ] || arg=$(_qv_field file_path)
    [ -n "$arg" ] || arg=$(_qv_field path)
    [ -n "$arg" ] || arg=$(_qv_field pattern)
    label=$tool
    if [ -n "$arg" ]; then
      if [ -n "$tool" ]; then label="$tool: $arg"; else label=$arg; fi
    fi ;;
  notify)
    label=$(_qv_field message)
    case $(printf '%s' "$label" | tr 'A-Z' 'a-z') in
      *"waiting for your input"*) exit 0 ;;
    esac ;;
  perm)
    label=$(_qv_field command)
    [ -n "$label" ] || label=$(_qv_field action)
    [ -n "$label" ] || label=$(_qv_field tool_name) ;;
esac
label=$(_qv_cut "$label")

dir=${PWD##*/}
src=${TERM_PROGRAM:-shell}
__TERM_CASE__
panel=${QUILLVANE_PANEL_ID:-}
owner=${QUILLVANE_PANEL_OWNER:-}
[ -n "$panel" ] && src=Panel
bundle=${__CFBundleIdentifier:-}
# The terminal's own X window, when it says so (xterm, konsole, kitty...).
window=""
case ${WINDOWID:-} in
  ''|*[!0-9]*) ;;
  *) window=",\"window\":\"$WINDOWID\"" ;;
esac
case ${VSCODE_GIT_ASKPASS_NODE:-} in
  */*.app/*) _qv_app=${VSCODE_GIT_ASKPASS_NODE%%.app/*}; src=${_qv_app##*/} ;;
esac

# The controlling terminal of this process or its nearest ancestor that has
# one (hooks run with standard input piped, so `tty` cannot tell).
tty=""
_qv_p=$$
_qv_n=0
while [ "$_qv_n" -lt 8 ]; do
  _qv_t=$(ps -o tty= -p "$_qv_p" 2>/dev/null | tr -d ' \t\n')
  case $_qv_t in
    tty*|pts/*) tty="/dev/$_qv_t"; break ;;
  esac
  _qv_p=$(ps -o ppid= -p "$_qv_p" 2>/dev/null | tr -d ' \t\n')
  case $_qv_p in ''|*[!0-9]*) break ;; esac
  [ "$_qv_p" -gt 1 ] 2>/dev/null || break
  _qv_n=$((_qv_n + 1))
done

# The agent process: the nearest ancestor that is not a shell wrapper. It
# lives as long as the agent session does.
pid=$PPID
_qv_p=$PPID
_qv_n=0
while [ "$_qv_n" -lt 8 ]; do
  _qv_c=$(ps -o comm= -p "$_qv_p" 2>/dev/null | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//')
  case ${_qv_c##*/} in
    sh|-sh|bash|-bash|zsh|-zsh|dash) ;;
    *) pid=$_qv_p; break ;;
  esac
  _qv_p=$(ps -o ppid= -p "$_qv_p" 2>/dev/null | tr -d ' \t\n')
  case $_qv_p in ''|*[!0-9]*) break ;; esac
  [ "$_qv_p" -gt 1 ] 2>/dev/null || break
  _qv_n=$((_qv_n + 1))
done

ts=$(date +%s)
case $ts in ''|*[!0-9]*) ts=0 ;; esac

line=$(printf '{"type":"state","id":"%s","state":"%s","label":"%s","src":"%s","dir":"%s","tty":"%s","bundle":"%s","panelId":"%s","owner":"%s"%s,"pid":%s,"ts":%s}' \
  "$(_qv_esc "__PREFIX__-$sid")" "$(_qv_esc "$state")" "$(_qv_esc "$label")" "$(_qv_esc "$src")" \
  "$(_qv_esc "$dir")" "$(_qv_esc "$tty")" "$(_qv_esc "$bundle")" "$(_qv_esc "$panel")" \
  "$(_qv_esc "$owner")" "$window" "$pid" "$ts")
{ printf '%s\n' "$line" >>"$HOME/.quillvane/events.jsonl"; } 2>/dev/null
exit 0
)QVHOOK";

// Sourced by interactive zsh. Every function runs with zsh's own options
// (emulate -L), whatever the user has set, and never prints an error.
const std::string_view kZshHookTemplate = R"QVHOOK(# quillvane shell hook (written by quillvane; reinstalling rewrites it).
# Reports each command line you run, and how it ended, to
# ~/.quillvane/events.jsonl; the panel shows them. QUILLVANE_PANEL_ID and
# QUILLVANE_PANEL_OWNER tie a line to a panel session, __CFBundleIdentifier
# to the terminal application.
zmodload zsh/datetime 2>/dev/null
autoload -Uz add-zsh-hook

typeset -g _QUILLVANE_EVENTS="${HOME}/.quillvane/events.jsonl"

# A JSON string body in $REPLY: backslashes and double quotes escaped,
# control characters turned into blanks.
_quillvane_esc() {
  emulate -L zsh
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  REPLY=${s//[[:cntrl:]]/ }
}

_quillvane_emit() {
  emulate -L zsh
  if [[ -e $_QUILLVANE_EVENTS ]]; then
    { print -r -- "$1" >>| $_QUILLVANE_EVENTS } 2>/dev/null
  else
    ( umask 077; print -r -- "$1" >>| $_QUILLVANE_EVENTS ) 2>/dev/null
  fi
  return 0
}

_quillvane_preexec() {
  emulate -L zsh
  setopt extended_glob
  local first=${1##[[:space:]]##}
  first=${first%%[[:space:]]*}
  first=${first##*/}
  case $first in
    (claude|codex|vim|nvim|vi|nano|emacs|less|more|man|ssh|top|htop|btop|tmux|screen|lazygit|gitui|fzf|k9s)
      unset _QUILLVANE_ID
      return 0 ;;
  esac
  local panel=${QUILLVANE_PANEL_ID:-} owner=${QUILLVANE_PANEL_OWNER:-}
  typeset -g _QUILLVANE_ID="${panel:-$$}.$EPOCHREALTIME"
  typeset -g _QUILLVANE_START=$EPOCHREALTIME
  local src=${TERM_PROGRAM:-shell}
__TERM_CASE__
  [[ -n $panel ]] && src=Panel
  local bundle=${__CFBundleIdentifier:-}
  if [[ ${VSCODE_GIT_ASKPASS_NODE:-} == */*.app/* ]]; then
    local app=${VSCODE_GIT_ASKPASS_NODE%%.app/*}
    src=${app##*/}
  fi
  local id cmd dir tty e_src e_bundle e_panel e_owner
  _quillvane_esc "$_QUILLVANE_ID"; id=$REPLY
  _quillvane_esc "$1"; cmd=$REPLY
  _quillvane_esc "${PWD:t}"; dir=$REPLY
  _quillvane_esc "${TTY:-}"; tty=$REPLY
  _quillvane_esc "$src"; e_src=$REPLY
  _quillvane_esc "$bundle"; e_bundle=$REPLY
  _quillvane_esc "$panel"; e_panel=$REPLY
  _quillvane_esc "$owner"; e_owner=$REPLY
  # The terminal's own X window, when it says so.
  local window=
  [[ ${WINDOWID:-} == [0-9]## ]] && window=",\"window\":\"$WINDOWID\""
  _quillvane_emit "{\"type\":\"start\",\"id\":\"$id\",\"cmd\":\"$cmd\",\"src\":\"$e_src\",\"dir\":\"$dir\",\"tty\":\"$tty\",\"bundle\":\"$e_bundle\",\"panelId\":\"$e_panel\",\"owner\":\"$e_owner\"$window,\"ts\":$_QUILLVANE_START}"
}

_quillvane_precmd() {
  local rc=$?
  emulate -L zsh
  setopt extended_glob
  [[ -n ${_QUILLVANE_ID:-} ]] || return 0
  local now=$EPOCHREALTIME dur=0 id
  local -F d
  # Always a plain decimal number, whatever the clock did.
  if [[ $now == [0-9]##.[0-9]## && $_QUILLVANE_START == [0-9]##.[0-9]## ]]; then
    (( d = now - _QUILLVANE_START ))
    printf -v dur '%.6f' $d
  fi
  _quillvane_esc "$_QUILLVANE_ID"; id=$REPLY
  _quillvane_emit "{\"type\":\"end\",\"id\":\"$id\",\"exit\":$rc,\"dur\":$dur,\"ts\":$now}"
  unset _QUILLVANE_ID
  return 0
}

add-zsh-hook preexec _quillvane_preexec
add-zsh-hook precmd _quillvane_precmd
)QVHOOK";

// Sourced by interactive bash from .bashrc. A command line is seen through a
// DEBUG trap (its first command after a prompt) and its end through
// PROMPT_COMMAND; the user's own trap and prompt commands keep running, with
// the exit status they would have seen.
const std::string_view kBashHookTemplate = R"QVHOOK(# quillvane shell hook for bash (written by quillvane; reinstalling rewrites
# it). Reports each command line you run, and how it ended, to
# ~/.quillvane/events.jsonl; the panel shows them. QUILLVANE_PANEL_ID and
# QUILLVANE_PANEL_OWNER tie a line to a panel session, __CFBundleIdentifier
# to the terminal application.
[[ $- == *i* ]] || return 0
[[ -n ${_QUILLVANE_LOADED:-} ]] && return 0
_QUILLVANE_LOADED=1

_QUILLVANE_EVENTS="${HOME}/.quillvane/events.jsonl"
_QUILLVANE_TTY=$(tty 2>/dev/null) || _QUILLVANE_TTY=
[[ $_QUILLVANE_TTY == /dev/* ]] || _QUILLVANE_TTY=
# Set between the end of the prompt commands and the first command of the
# next line: only that command reports a start.
_QUILLVANE_AT_PROMPT=
_QUILLVANE_HIST=

# A JSON string body in $REPLY: backslashes and double quotes escaped,
# control characters turned into blanks.
_quillvane_esc() {
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  REPLY=${s//[[:cntrl:]]/ }
}

_quillvane_emit() {
  if [[ -e $_QUILLVANE_EVENTS ]]; then
    { printf '%s\n' "$1" >>"$_QUILLVANE_EVENTS"; } 2>/dev/null
  else
    ( umask 077; printf '%s\n' "$1" >>"$_QUILLVANE_EVENTS" ) 2>/dev/null
  fi
  return 0
}

# The DEBUG trap. $1, when given, is the status the user's own trap must see.
_quillvane_preexec() {
  local rc=${1:-0}
  [[ -n $_QUILLVANE_AT_PROMPT ]] || return "$rc"
  [[ -n ${COMP_LINE:-} ]] && return "$rc"
  case $BASH_COMMAND in
    _quillvane_*|*_QUILLVANE_TRAPPED*) return "$rc" ;;
  esac
  _QUILLVANE_AT_PROMPT=
  # The whole line as typed, from the history; the first command alone when
  # the line was not saved there.
  local line=$BASH_COMMAND h
  h=$(HISTTIMEFORMAT= builtin history 1 2>/dev/null)
  if [[ $h =~ ^[[:space:]]*([0-9]+)[*]?[[:space:]]+(.*)$ ]]; then
    if [[ ${BASH_REMATCH[1]} != "$_QUILLVANE_HIST" ]]; then
      _QUILLVANE_HIST=${BASH_REMATCH[1]}
      line=${BASH_REMATCH[2]}
    fi
  fi
  local first=${line#"${line%%[![:space:]]*}"}
  first=${first%%[[:space:]]*}
  first=${first##*/}
  case $first in
    claude|codex|vim|nvim|vi|nano|emacs|less|more|man|ssh|top|htop|btop|tmux|screen|lazygit|gitui|fzf|k9s)
      unset _QUILLVANE_ID
      return "$rc" ;;
  esac
  local panel=${QUILLVANE_PANEL_ID:-} owner=${QUILLVANE_PANEL_OWNER:-}
  local now=${EPOCHREALTIME/,/.}
  _QUILLVANE_ID="${panel:-$$}.$now"
  _QUILLVANE_START=$now
  local src=${TERM_PROGRAM:-shell}
__TERM_CASE__
  [[ -n $panel ]] && src=Panel
  local bundle=${__CFBundleIdentifier:-}
  if [[ ${VSCODE_GIT_ASKPASS_NODE:-} == */*.app/* ]]; then
    local app=${VSCODE_GIT_ASKPASS_NODE%%.app/*}
    src=${app##*/}
  fi
  # The terminal's own X window, when it says so.
  local window=
  case ${WINDOWID:-} in
    ''|*[!0-9]*) ;;
    *) window=",\"window\":\"$WINDOWID\"" ;;
  esac
  local id cmd dir tty e_src e_bundle e_panel e_owner
  _quillvane_esc "$_QUILLVANE_ID"; id=$REPLY
  _quillvane_esc "$line"; cmd=$REPLY
  _quillvane_esc "${PWD##*/}"; dir=$REPLY
  _quillvane_esc "$_QUILLVANE_TTY"; tty=$REPLY
  _quillvane_esc "$src"; e_src=$REPLY
  _quillvane_esc "$bundle"; e_bundle=$REPLY
  _quillvane_esc "$panel"; e_panel=$REPLY
  _quillvane_esc "$owner"; e_owner=$REPLY
  _quillvane_emit "{\"type\":\"start\",\"id\":\"$id\",\"cmd\":\"$cmd\",\"src\":\"$e_src\",\"dir\":\"$dir\",\"tty\":\"$tty\",\"bundle\":\"$e_bundle\",\"panelId\":\"$e_panel\",\"owner\":\"$e_owner\"$window,\"ts\":$_QUILLVANE_START}"
  return "$rc"
}

# First of the prompt commands: the line has ended.
_quillvane_precmd() {
  local rc=$?
  _QUILLVANE_AT_PROMPT=
  if [[ -n ${_QUILLVANE_ID:-} ]]; then
    local now=${EPOCHREALTIME/,/.} dur=0 id us
    # Microseconds apart, in integers: bash has no fractions.
    if [[ $now =~ ^[0-9]+\.[0-9]{6}$ && $_QUILLVANE_START =~ ^[0-9]+\.[0-9]{6}$ ]]; then
      us=$(( 10#${now/./} - 10#${_QUILLVANE_START/./} ))
      (( us >= 0 )) && printf -v dur '%d.%06d' $(( us / 1000000 )) $(( us % 1000000 ))
    fi
    _quillvane_esc "$_QUILLVANE_ID"; id=$REPLY
    _quillvane_emit "{\"type\":\"end\",\"id\":\"$id\",\"exit\":$rc,\"dur\":$dur,\"ts\":$now}"
    unset _QUILLVANE_ID
  fi
  return "$rc"
}

# Last of the prompt commands: the next command is the user's line.
_quillvane_ready() {
  local rc=$?
  _QUILLVANE_AT_PROMPT=1
  return "$rc"
}

# The DEBUG trap in $REPLY: ours before the user's (in $1 as `trap -p`
# prints it), which still sees the status it would have.
_quillvane_trap_text() {
  local prev=${1#"trap -- '"}
  prev=${prev%"' DEBUG"}
  prev=${prev//"'\\''"/"'"}
  case $prev in
    *_quillvane_preexec*) REPLY=$prev ;;
    '') REPLY='_quillvane_preexec' ;;
    *) REPLY="_quillvane_preexec \"\$?\"; $prev" ;;
  esac
}

# The trap is set at the first prompt, outside any function and any sourced
# file: bash hides the DEBUG trap from both, and drops the user's trap for
# one set while a start-up file is read.
_QUILLVANE_SET_TRAP='[[ -n ${_QUILLVANE_TRAPPED:-} ]] || { _QUILLVANE_TRAPPED=1; _quillvane_trap_text "$(builtin trap -p DEBUG)"; builtin trap -- "$REPLY" DEBUG; }'

# Around the user's PROMPT_COMMAND (text or, since bash 5.1, a list).
if [[ $(declare -p PROMPT_COMMAND 2>/dev/null) == "declare -a"* ]]; then
  case " ${PROMPT_COMMAND[*]} " in
    *" _quillvane_precmd "*) ;;
    *) PROMPT_COMMAND=(_quillvane_precmd "${PROMPT_COMMAND[@]}" "$_QUILLVANE_SET_TRAP; _quillvane_ready") ;;
  esac
else
  case ${PROMPT_COMMAND:-} in
    *_quillvane_precmd*) ;;
    *) PROMPT_COMMAND="_quillvane_precmd"$'\n'"${PROMPT_COMMAND:-}"$'\n'"$_QUILLVANE_SET_TRAP; _quillvane_ready" ;;
  esac
fi

)QVHOOK";

// Works from left to right in one pass over its own string, which callers can fill by a move. With
// X replaced by XX, "aXbX" becomes "aXXbXX": the match at 1 moves the search to 3, the next match
// is at 4, and the search ends at 6. Neither view may point into the string moved in as the text,
// because a replacement can reallocate it.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty pattern matches at every position, so the loop would insert without end, or stand
    // still if the replacement were empty too.
    if (from.empty()) return text;
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Steps over what was just inserted, so a replacement that contains the pattern is not
        // expanded again and the loop comes to an end.
        at += to.size();
    }
    // A text without the pattern arrives here unchanged and with no error, so a placeholder
    // renamed in a template but not in its caller would stay in the script.
    return text;
}

// Both values enter the script as raw text, without shell quoting. The agent name lands in a
// comment line, so it must hold no line feed. The prefix lands inside double quotes, where the
// shell would interpret a double quote, backslash, dollar sign or backquote before _qv_esc sees
// it.
std::string agent_hook_script(std::string_view agent, std::string_view prefix) {
    // The template is a read-only view, so the passes need a string of their own. The script it
    // holds joins the payload into one line first, because sed matches line by line and a key may
    // be apart from its value. With "tool", tool_name Bash and command ls give the label "Bash:
    // ls". The label is cut to 400 bytes before characters are counted: 100 UTF-8 characters take
    // at most 4 bytes each.
    std::string text(kAgentHookTemplate);
    // Each pass scans the whole text, earlier insertions included, so an agent name containing
    // __PREFIX__ would be changed by the next pass.
    text = replace_all(std::move(text), "__AGENT__", agent);
    // The prefix opens the id of the state line: prefix x and session_id abc give x-abc. Without a
    // session_id the parent process id is used, as in x-4321, so different prefixes keep equal
    // session ids of two agents apart.
    text = replace_all(std::move(text), "__PREFIX__", prefix);
    // The place of this text in the script sets its rank: it follows the default src from
    // TERM_PROGRAM and can override it, a panel id then overrides both, and an application path in
    // VSCODE_GIT_ASKPASS_NODE has the last word. For instance,
    // /Applications/Code.app/Contents/node gives Code.
    return replace_all(std::move(text), "__TERM_CASE__", shared::term_case(""));
}

// In this script preexec stores an id and a start time, and precmd uses them for the end line and
// then unsets the id. An empty line at the prompt therefore reports nothing. A full-screen program
// such as /usr/bin/vim is reduced to vim, matches the list and clears the id, so it gets neither
// line. The exit status is saved first in precmd, since any later command would overwrite it. From
// 100.25 to 101.75 the duration is 1.500000.
std::string zsh_hook_script() {
    // The same helper serves sh, zsh and bash, so its text has to parse in each of them. Here it
    // lands inside a function whose lines are indented by two blanks. Sourcing the result twice is
    // harmless: add-zsh-hook registers a function only once.
    return replace_all(std::string(kZshHookTemplate), "__TERM_CASE__", shared::term_case("  "));
}

// This script relies on the order of the prompt commands. _quillvane_precmd runs first and clears
// _QUILLVANE_AT_PROMPT, so the user's own prompt commands are not taken for a typed line;
// _quillvane_ready runs last and sets it again. The DEBUG trap fires for each simple command, but
// the first one clears the flag, so "ls; pwd" gives one start line. An unchanged history number
// means the line was not saved, and BASH_COMMAND is reported instead.
std::string bash_hook_script() {
    // Durations are taken in whole microseconds: 100.250000 to 101.750000 is 101750000 - 100250000
    // = 1500000, printed as 1.500000. The 10# keeps leading zeros from being read as octal, and a
    // clock that went back leaves 0. _QUILLVANE_LOADED makes a second sourcing return early, so a
    // rewritten script takes effect only in a new shell.
    return replace_all(std::string(kBashHookTemplate), "__TERM_CASE__", shared::term_case("  "));
}

}  // namespace qv::install
