# Writes the text of INPUT as a C++ raw string constant NAME into OUTPUT.
file(READ "${INPUT}" text)
file(WRITE "${OUTPUT}" "static const char ${NAME}[] = R\"daxo_es(${text})daxo_es\";\n")
