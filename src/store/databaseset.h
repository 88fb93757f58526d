#pragma once

class ThreadDb;

// The four databases of the running agent, in the order goods, queue,
// reference, sys. The pointers do not own; the application keeps the
// databases for the whole run.
struct DatabaseSet
{
    ThreadDb *goods = nullptr;
    ThreadDb *queue = nullptr;
    ThreadDb *reference = nullptr;
    ThreadDb *sys = nullptr;
};
