// The album commands in the command table: listing, opening and changing
// albums.
#include "main/album_commands.hpp"

#include <string>
#include <vector>

#include "shell/albums.hpp"

namespace kovra_ridez::main {

// Each handler reads its arguments one by one and returns at the first that fails, so a function
// of `albums` runs only when all of them were read. The app handle is passed on as it came,
// without a test here.
void album_commands(Commands& c) {
    namespace albums = shell::albums;
    c.task("albums_list", [](const Call& call) -> Answer { return answer_of(albums::list(call.app)); });
    c.task("album_open", [](const Call& call) -> Answer {
        auto album = call.arg<std::string>("album");
        if (!album) return std::unexpected(album.error());
        return answer_of(albums::open(call.app, *album));
    });
    c.task("album_create", [](const Call& call) -> Answer {
        auto name = call.arg<std::string>("name");
        if (!name) return std::unexpected(name.error());
        return answer_of(albums::create(call.app, *name));
    });
    c.task("album_rename", [](const Call& call) -> Answer {
        // With both arguments bad, the error names "album", as it is read and checked first.
        auto album = call.arg<std::string>("album");
        if (!album) return std::unexpected(album.error());
        auto name = call.arg<std::string>("name");
        if (!name) return std::unexpected(name.error());
        return answer_of(albums::rename(call.app, *album, *name));
    });
    c.task("album_delete", [](const Call& call) -> Answer {
        auto album = call.arg<std::string>("album");
        if (!album) return std::unexpected(album.error());
        return answer_of(albums::remove(call.app, *album));
    });
    c.task("album_cover", [](const Call& call) -> Answer {
        auto album = call.arg<std::string>("album");
        if (!album) return std::unexpected(album.error());
        // A false `photo` is an argument that could not be read, and ends the call. Whether a
        // photo was given at all is left to albums::cover, which gets `*photo` as it is.
        auto photo = call.optional_arg<std::string>("photo");
        if (!photo) return std::unexpected(photo.error());
        return answer_of(albums::cover(call.app, *album, *photo));
    });
    c.task("album_members", [](const Call& call) -> Answer {
        auto album = call.arg<std::string>("album");
        if (!album) return std::unexpected(album.error());
        auto photos = call.arg<std::vector<std::string>>("photos");
        if (!photos) return std::unexpected(photos.error());
        // Gives the direction for the whole list, so one command serves both ways. It is a
        // required argument: no direction is assumed for a caller that leaves it out.
        auto add = call.arg<bool>("add");
        if (!add) return std::unexpected(add.error());
        return answer_of(albums::members(call.app, *album, *photos, *add));
    });
}

}  // namespace kovra_ridez::main
