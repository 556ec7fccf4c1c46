"$CLI"
