side=client port=15848 cmd=iperf3 -c 127.0.0.1 -p 15848 -i 1 --forceflush -u --reverse -b 64K -l 160 -t 10
exit=0
