# Copies one browser library from node_modules beside the page.
if(NOT EXISTS "${FROM}")
  message(FATAL_ERROR "could not copy the page's library: ${FROM} is missing (scripts/deps.sh runs npm ci in central/www)")
endif()
configure_file("${FROM}" "${TO}" COPYONLY)
