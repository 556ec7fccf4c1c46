# A download from a server that does not answer: standard output has the
# user's log only; the diagnostic lines go to standard error with --verbose.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir inst
"$CLI" --verbose -s "http://127.0.0.1:$port/" 100 "$PWD/inst" 2>stderr.txt
status=$?
grep -q '^HttpSendRequest returned 12029$' stderr.txt && echo "standard error has the diagnostics"
exit $status
