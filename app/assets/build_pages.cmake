# Builds the pages (cmake -P): installs the locked npm packages when node_modules does not match
# the lock file, then runs the page build into OUT_DIR and touches STAMP.
# Variables: PAGES_DIR, OUT_DIR, STAMP, NPM.
# Several build trees may build at once: the lock keeps their npm runs apart. (CMake empties
# the file it locks, so it is a file of its own, ignored by git.)

set(lock_file "${PAGES_DIR}/.build-lock")
file(LOCK "${lock_file}" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
    message(FATAL_ERROR "pages: cannot lock ${lock_file}: ${lock_result}")
endif()

# The same stamp scripts/setup.sh keeps: the lock file as it was when npm ci last ran.
set(installed "${PAGES_DIR}/node_modules/.mirel-lock")
set(need_install TRUE)
if(EXISTS "${installed}")
    file(SHA256 "${installed}" installed_hash)
    file(SHA256 "${PAGES_DIR}/package-lock.json" lock_hash)
    if(installed_hash STREQUAL lock_hash AND EXISTS "${PAGES_DIR}/node_modules/.bin/vite")
        set(need_install FALSE)
    endif()
endif()
if(need_install)
    message(STATUS "pages: installing the locked packages (npm ci)")
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                    WORKING_DIRECTORY "${PAGES_DIR}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "pages: npm ci failed")
    endif()
    file(COPY_FILE "${PAGES_DIR}/package-lock.json" "${installed}")
endif()

execute_process(
    COMMAND "${NPM}" run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
    WORKING_DIRECTORY "${PAGES_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pages: the page build failed")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
    message(FATAL_ERROR "pages: the page build wrote no index.html")
endif()
file(TOUCH "${STAMP}")
