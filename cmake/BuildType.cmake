# Included right after project(): the build compiles as its build type says, whatever the cache
# holds. A cache written by a configure that stopped early (no compiler yet) keeps an empty
# CMAKE_BUILD_TYPE and empty per-configuration flags, which later configures would reuse as they
# stand: no optimisation and no debug information. An empty build type becomes RelWithDebInfo and
# an empty per-configuration flag the compiler's own default, as a fresh configure gives them.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
get_property(_tlv_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(NOT _tlv_multi_config AND "${CMAKE_BUILD_TYPE}" STREQUAL "")
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING
        "Choose the type of build: Debug Release RelWithDebInfo MinSizeRel" FORCE)
endif()
get_property(_tlv_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
foreach(_tlv_lang IN LISTS _tlv_languages)
    foreach(_tlv_config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
        set(_tlv_var CMAKE_${_tlv_lang}_FLAGS_${_tlv_config})
        string(STRIP "${${_tlv_var}}" _tlv_value)
        string(STRIP "${${_tlv_var}_INIT}" _tlv_init)
        if(_tlv_value STREQUAL "" AND NOT _tlv_init STREQUAL "")
            get_property(_tlv_help CACHE ${_tlv_var} PROPERTY HELPSTRING)
            set(${_tlv_var} "${_tlv_init}" CACHE STRING "${_tlv_help}" FORCE)
        endif()
    endforeach()
endforeach()
unset(_tlv_multi_config)
unset(_tlv_languages)
unset(_tlv_lang)
unset(_tlv_config)
unset(_tlv_var)
unset(_tlv_value)
unset(_tlv_init)
unset(_tlv_help)
