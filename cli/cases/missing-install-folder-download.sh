# A download for a folder that is not there starts nothing.
"$CLI" -s http://127.0.0.1:9/ 100 "$PWD/nowhere"
