# The parser's complaint and its usage text, then start-up goes on with
# nothing taken from the command line.
"$CLI" --no-such-option 100 "$PWD" 2>&1
