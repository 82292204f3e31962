# Settings fixed when the program is built: the web hosts the shell trusts and the updater's settings.
set(TOVANE_SITE_HOST "tovane.ai" CACHE STRING "The product's web site under its first domain; also the update host")
set(TOVANE_DOCS_HOST "tovane.nl" CACHE STRING "The product's web site under its second domain (documentation)")
set(TOVANE_NUVARO_HOST "nuvaro.com" CACHE STRING "The identity service's web site")
set(TOVANE_OLLAMA_HOST "ollama.com" CACHE STRING "Ollama's web site")
set(TOVANE_CLOUD_HOST "cloud.tovane.ai" CACHE STRING "The cloud service (health check and assistant API); https only")
set(TOVANE_UPDATE_ENDPOINT "https://${TOVANE_SITE_HOST}/desktop/latest.json"
    CACHE STRING "Address of the update manifest")
set(TOVANE_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzEzQjBGRjFDNDNDRkI1NwpSV1JYK3p6RThRODd3VGJiYkwyamw5MUdDMDl0dWY3Qm1MS2NYMDZmU3g4SDRRanRiZ29NUDZaUQo="
    CACHE STRING "Base64 of the minisign public key file that signs update packages")
