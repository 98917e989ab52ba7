-- One song per line: "artist|title".
UseLineParser()

function OnLineReceived(line)
  local artist, title = string.match(line, "^([^|]*)|(.*)$")
  if artist == nil then return end
  meta:Set("artist", artist)
  meta:Set("title", title)
  SendMetaNow()
end
