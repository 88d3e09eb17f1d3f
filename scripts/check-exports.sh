#!/usr/bin/env bash
# Checks that a TernSocket.dll exports the 22 entry points under their plain, undecorated names.
set -euo pipefail
dll=$1
expected="Create_HP_TcpAgent Create_HP_TcpAgentListener Create_HP_TcpServer Create_HP_TcpServerListener
Destroy_HP_TcpAgent Destroy_HP_TcpAgentListener Destroy_HP_TcpServer Destroy_HP_TcpServerListener
HP_Agent_Connect HP_Agent_Send HP_Agent_Start HP_Server_Send HP_Server_SetSendPolicy
HP_Server_SetWorkerThreadCount HP_Server_Start HP_Server_Stop HP_Set_FN_Agent_OnClose
HP_Set_FN_Agent_OnReceive HP_Set_FN_Server_OnAccept HP_Set_FN_Server_OnClose
HP_Set_FN_Server_OnReceive HP_Set_FN_Server_OnSend"
objdump=objdump
command -v i686-w64-mingw32-objdump >/dev/null && objdump=i686-w64-mingw32-objdump
# The export name table lists one "[ordinal] name" row per export.
actual=$($objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s*\[ *[0-9]+\]' | awk '{print $NF}' | sort)
want=$(echo $expected | tr ' ' '\n' | sort)
if [ "$actual" != "$want" ]; then
  echo "export table of $dll differs from the 22 plain names:"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
echo "$dll exports the 22 entry points undecorated"
