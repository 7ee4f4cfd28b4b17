# Copies the install-folder content of the assets folder (documents, dictionaries, data files)
# into the staged install folder; the build sources beside them stay behind.
#   cmake -DSOURCE=<assets folder> -DDESTINATION=<install folder> -P Stage.cmake
file(COPY ${SOURCE}/ DESTINATION ${DESTINATION}
    PATTERN sources EXCLUDE
    PATTERN resources EXCLUDE
    PATTERN tests EXCLUDE
    PATTERN CMakeLists.txt EXCLUDE
    PATTERN Stage.cmake EXCLUDE
    PATTERN .keep EXCLUDE)
